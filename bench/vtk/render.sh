#!/usr/bin/env bash
# Renders the grounding check of a solid block drawn by quorvel-batch --vtk, headless, to a PNG:
#   bash bench/vtk/render.sh [OUT.png]      (default doc/images/grounded-block.png)
# A block of bricks goes through the FE solver (ccx) with a spring from one corner node to the
# ground; quorvel-batch writes the .vtu, and VTK (python3-vtk9, installed here if missing) reads it
# with vtkXMLUnstructuredGridReader and draws the bricks' outer faces and each node as a sphere,
# coloured by the grounding figure (log10), off screen. Debian's VTK renders through X only (no EGL or OSMesa build), so
# the drawing runs on a virtual X server (xvfb-run, installed here too). Not part of CI.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=$(realpath -m "${1:-$root/doc/images/grounded-block.png}")
bash "$root/scripts/install-deps.sh" python3-vtk9 xvfb calculix-ccx
batch="${QUORVEL_BATCH:-$root/build/release/src/batch/quorvel-batch}"
[ -x "$batch" ] || { echo "build quorvel-batch first (cmake --workflow --preset release)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

PYTHONPATH="$root/tests/python" /usr/bin/python3 - "$work" <<'PY'
import sys
import models
work = sys.argv[1]
deck, nodes = models.block_deck(nx=8, ny=4, nz=3, a=0.25, b=0.25, c=0.25)
corner = max(nodes)  # the top far corner
# A spring from the corner to the ground in z, as stiff as the block's own ties.
deck = deck.replace("*MATERIAL", f"*ELEMENT, TYPE=SPRING1, ELSET=GROUND\n9001, {corner}\n"
                    "*SPRING, ELSET=GROUND\n3\n1.e9\n*MATERIAL", 1)
models.solve_deck(work, deck)
print(corner)
PY
status=0
"$batch" --mass "$work/job.mas" --stiffness "$work/job.sti" --coordinates "$work/job.inp" \
  --ref-point 0,0,0 --vtk "$work/block.vtu" --report "$work/report.txt" || status=$?
[ "$status" -eq 3 ] || { echo "expected the grounding check to fail (status 3), got $status" >&2; exit 1; }
grep -A3 "^Grounding\|grounding" "$work/report.txt" | head -8

mkdir -p "$(dirname "$out")"
xvfb-run -a /usr/bin/python3 - "$work/block.vtu" "$out" <<'PY'
import math
import sys

import vtk

reader = vtk.vtkXMLUnstructuredGridReader()
reader.SetFileName(sys.argv[1])
reader.Update()
grid = reader.GetOutput()
figures = grid.GetPointData().GetArray("grounding")
# The figures span many decades: their log10, the round-off of the free nodes at the bottom.
shade = vtk.vtkDoubleArray()
shade.SetName("log10 grounding")
for i in range(grid.GetNumberOfPoints()):
    shade.InsertNextValue(math.log10(max(figures.GetValue(i), 1e-18)))
grid.GetPointData().AddArray(shade)
grid.GetPointData().SetActiveScalars("log10 grounding")

bounds = grid.GetBounds()
size = max(bounds[1] - bounds[0], bounds[3] - bounds[2], bounds[5] - bounds[4])
sphere = vtk.vtkSphereSource()
sphere.SetRadius(0.02 * size)
sphere.SetThetaResolution(16)
sphere.SetPhiResolution(12)
glyphs = vtk.vtkGlyph3D()
glyphs.SetInputData(grid)
glyphs.SetSourceConnection(sphere.GetOutputPort())
glyphs.SetScaleModeToDataScalingOff()
glyphs.SetColorModeToColorByScalar()
mapper = vtk.vtkPolyDataMapper()
mapper.SetInputConnection(glyphs.GetOutputPort())
low, high = shade.GetRange()
mapper.SetScalarRange(low, high)
lut = vtk.vtkLookupTable()
lut.SetHueRange(0.667, 0.0)
lut.Build()
mapper.SetLookupTable(lut)
actor = vtk.vtkActor()
actor.SetMapper(mapper)
bar = vtk.vtkScalarBarActor()
bar.SetLookupTable(lut)
bar.SetTitle("log10 grounding")
bar.SetNumberOfLabels(4)
bar.SetWidth(0.12)
bar.SetHeight(0.7)

# The bricks' outer faces, coloured between their nodes, their edges drawn.
surface = vtk.vtkDataSetSurfaceFilter()
surface.SetInputData(grid)
skin = vtk.vtkPolyDataMapper()
skin.SetInputConnection(surface.GetOutputPort())
skin.SetScalarRange(low, high)
skin.SetLookupTable(lut)
faces = vtk.vtkActor()
faces.SetMapper(skin)
faces.GetProperty().EdgeVisibilityOn()
faces.GetProperty().SetEdgeColor(0.2, 0.2, 0.2)
faces.GetProperty().SetOpacity(0.75)

renderer = vtk.vtkRenderer()
renderer.AddActor(faces)
renderer.AddActor(actor)
renderer.AddActor2D(bar)
renderer.SetBackground(1, 1, 1)
bar.GetTitleTextProperty().SetColor(0, 0, 0)
bar.GetLabelTextProperty().SetColor(0, 0, 0)
window = vtk.vtkRenderWindow()
window.SetOffScreenRendering(1)
window.AddRenderer(renderer)
window.SetSize(640, 400)
camera = renderer.GetActiveCamera()
camera.Elevation(25)
camera.Azimuth(30)
renderer.ResetCamera()
window.Render()
image = vtk.vtkWindowToImageFilter()
image.SetInput(window)
image.Update()
writer = vtk.vtkPNGWriter()
writer.SetFileName(sys.argv[2])
writer.SetInputConnection(image.GetOutputPort())
writer.Write()
print(f"{sys.argv[2]}: {grid.GetNumberOfPoints()} nodes, {grid.GetNumberOfCells()} cells, log10 grounding {low:.1f} to {high:.1f}")
PY
