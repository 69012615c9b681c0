// Reading node coordinates from a file: plain text or a solver input deck's *NODE blocks.
#pragma once

#include "model/coordinates.h"

#include <string>

// Reads node coordinates from either
// - plain text: lines `node x y z`, fields separated by blanks or commas, `#` starting a comment;
// - a solver input deck (the first line that is neither blank nor a `#` comment starts with `*`):
//   the data lines `label, x, y, z` of its *NODE blocks (keywords case-insensitive, parameters
//   allowed; missing or empty coordinates are 0, fields beyond the third coordinate ignored up
//   to seven fields); `**` lines are comments, every other keyword ends a block and everything
//   outside the blocks is skipped. Node blocks in another coordinate system or from another file,
//   and the keywords that generate or move nodes (*NGEN, *NFILL, *NCOPY, *NMAP), are refused.
// Labels are whole numbers from 1. Refused as "path:line: expected ..., found '...'" (Error):
// a malformed line, a label repeated with other coordinates, a file without nodes ("path: ...").
NodeCoordinates read_coordinates(const std::string& path);
