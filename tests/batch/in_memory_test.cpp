// compute_report on a model handed over in memory: the same run as on the files it came from,
// down to the byte of the JSON report (the Python module's path, tested here also under the
// sanitizers, where the module itself is not built).
#include "batch_fixtures.h"

#include "formats/coordinates_file.h"
#include "formats/dof_map_file.h"
#include "formats/matrix_input.h"
#include "model/error.h"
#include "results/report_writer.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// The files' model read into memory as the batch readers read it.
ModelInMemory read_into_memory(const RunRequest& o) {
    ModelInMemory m;
    m.mass = read_sparse_file(o.mass, MatrixFormat::matrix_market, o.mass_divisor);
    m.stiffness = read_sparse_file(o.stiffness, MatrixFormat::matrix_market, 1.0);
    if (!o.dof_map.empty()) m.dof_map = read_dof_map(o.dof_map);
    if (!o.coordinates.empty()) m.coordinates = read_coordinates(o.coordinates);
    return m;
}

TEST(BatchInMemory, AModelInMemoryGivesTheReportOfItsFiles) {
    const TempDir dir;
    FrameShape shape;
    shape.nx = 3;
    shape.point_mass = 40.0;
    const FrameModel f = build_frame(shape);
    write_file(dir / "M.mtx", mm_coordinate(frame_dense(f, true), Triangle::lower));
    write_file(dir / "K.mtx", mm_coordinate(frame_dense(f, false), Triangle::both));
    std::string map, xyz;
    for (int k = 1; k <= f.nodes; ++k) {
        for (int c = 1; c <= 6; ++c) map += std::to_string(k) + "." + std::to_string(c) + "\n";
        char line[120];
        const auto& p = f.xyz[static_cast<size_t>(k - 1)];
        std::snprintf(line, sizeof line, "%d %.17g %.17g %.17g\n", k, p[0], p[1], p[2]);
        xyz += line;
    }
    write_file(dir / "map.dof", map);
    write_file(dir / "nodes.txt", xyz);

    RunRequest about_node; // six dofs a node, in lbm
    about_node.node = 4;
    about_node.mass_unit = "lbm";
    about_node.mass_divisor = 386.0;
    RunRequest mapped; // a dof map, coordinates, both methods onto a chosen support
    mapped.dof_map = dir / "map.dof";
    mapped.coordinates = dir / "nodes.txt";
    mapped.have_ref_point = true;
    mapped.ref_point[0] = 1.5;
    mapped.method = RunRequest::side_by_side;
    for (RunRequest o : {about_node, mapped}) {
        o.mass = dir / "M.mtx";
        o.stiffness = dir / "K.mtx";
        BatchReport from_files, from_memory;
        compute_report(o, from_files);
        compute_report(o, read_into_memory(o), from_memory);
        EXPECT_EQ(json_report_text(from_memory), json_report_text(from_files));
        EXPECT_EQ(from_memory.checks.warnings, 0);
    }
}

TEST(BatchInMemory, AModelInMemoryIsRefusedAsItsFilesAre) {
    const TempDir dir;
    const FrameModel f = build_frame(FrameShape{});
    write_file(dir / "M.mtx", mm_coordinate(frame_dense(f, true), Triangle::lower));
    write_file(dir / "K.mtx", mm_coordinate(frame_dense(f, false), Triangle::lower));
    RunRequest o;
    o.mass = dir / "M.mtx";
    o.stiffness = dir / "K.mtx";
    o.node = f.nodes + 1;
    std::string from_files;
    try {
        BatchReport r;
        compute_report(o, r);
    } catch (const Error& e) {
        from_files = e.message;
    }
    ASSERT_NE(from_files, "");
    try {
        BatchReport r;
        compute_report(o, read_into_memory(o), r);
        ADD_FAILURE() << "not refused";
    } catch (const Error& e) {
        EXPECT_EQ(e.message, from_files);
    }
}

} // namespace
