// A VTK XML UnstructuredGrid file, written in ASCII.
#include "results/vtk_file.h"

#include "model/error.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The solver's element types, their VTK types and VTK's order of their nodes. The solver numbers
// the corners first and then the mid-side nodes edge by edge, as VTK does for every type here but
// the three-node beam and truss, whose middle node the solver lists second and VTK last. A
// wedge's first triangle turns the other way in VTK, whose first face points out of the cell
// (bench/vtk/check_cells.py checks the solid ones with VTK's own cells).
struct Shape {
    const char* name;
    int type;
    std::vector<int> order;
};

const std::vector<Shape>& shapes() {
    static const std::vector<int> one{0}, two{0, 1}, three{0, 1, 2}, four{0, 1, 2, 3};
    static const std::vector<int> six{0, 1, 2, 3, 4, 5}, eight{0, 1, 2, 3, 4, 5, 6, 7};
    static const std::vector<int> ten{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    static const std::vector<int> twenty{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                         10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    static const std::vector<int> edge3{0, 2, 1};
    static const std::vector<int> wedge6{0, 2, 1, 3, 5, 4};
    static const std::vector<int> wedge15{0, 2, 1, 3, 5, 4, 8, 7, 6, 11, 10, 9, 12, 14, 13};
    static const std::vector<Shape> table = {
        {"C3D4", vtk_tetra, four},
        {"C3D10", vtk_quadratic_tetra, ten},
        {"C3D10T", vtk_quadratic_tetra, ten},
        {"C3D6", vtk_wedge, wedge6},
        {"C3D15", vtk_quadratic_wedge, wedge15},
        {"C3D8", vtk_hexahedron, eight},
        {"C3D8R", vtk_hexahedron, eight},
        {"C3D8I", vtk_hexahedron, eight},
        {"C3D20", vtk_quadratic_hexahedron, twenty},
        {"C3D20R", vtk_quadratic_hexahedron, twenty},
        {"S3", vtk_triangle, three},
        {"M3D3", vtk_triangle, three},
        {"CPS3", vtk_triangle, three},
        {"CPE3", vtk_triangle, three},
        {"CAX3", vtk_triangle, three},
        {"S4", vtk_quad, four},
        {"S4R", vtk_quad, four},
        {"M3D4", vtk_quad, four},
        {"M3D4R", vtk_quad, four},
        {"CPS4", vtk_quad, four},
        {"CPS4R", vtk_quad, four},
        {"CPE4", vtk_quad, four},
        {"CPE4R", vtk_quad, four},
        {"CAX4", vtk_quad, four},
        {"CAX4R", vtk_quad, four},
        {"S6", vtk_quadratic_triangle, six},
        {"M3D6", vtk_quadratic_triangle, six},
        {"CPS6", vtk_quadratic_triangle, six},
        {"CPE6", vtk_quadratic_triangle, six},
        {"CAX6", vtk_quadratic_triangle, six},
        {"S8", vtk_quadratic_quad, eight},
        {"S8R", vtk_quadratic_quad, eight},
        {"M3D8", vtk_quadratic_quad, eight},
        {"M3D8R", vtk_quadratic_quad, eight},
        {"CPS8", vtk_quadratic_quad, eight},
        {"CPS8R", vtk_quadratic_quad, eight},
        {"CPE8", vtk_quadratic_quad, eight},
        {"CPE8R", vtk_quadratic_quad, eight},
        {"CAX8", vtk_quadratic_quad, eight},
        {"CAX8R", vtk_quadratic_quad, eight},
        {"B31", vtk_line, two},
        {"B31R", vtk_line, two},
        {"T3D2", vtk_line, two},
        {"SPRINGA", vtk_line, two},
        {"DASHPOTA", vtk_line, two},
        {"GAPUNI", vtk_line, two},
        {"B32", vtk_quadratic_edge, edge3},
        {"B32R", vtk_quadratic_edge, edge3},
        {"T3D3", vtk_quadratic_edge, edge3},
        {"MASS", vtk_vertex, one},
        {"SPRING1", vtk_vertex, one},
    };
    return table;
}

// A double with the digits that give it back (a zero without its sign); "nan", "inf", "-inf"
// when not finite.
void put_number(FILE* f, double v) {
    if (v == 0.0)
        std::fputc('0', f);
    else if (std::isnan(v))
        std::fputs("nan", f);
    else if (std::isinf(v))
        std::fputs(v > 0 ? "inf" : "-inf", f);
    else
        std::fprintf(f, "%.17g", v);
}

} // namespace

std::optional<VtkCellShape> vtk_shape_of(const std::string& element_type) {
    std::string name = element_type;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const Shape& s : shapes())
        if (name == s.name) return VtkCellShape{s.type, s.order};
    return std::nullopt;
}

VtkCell vtk_cell_of(const VtkCellShape& shape, const std::vector<long long>& nodes) {
    if (nodes.size() != shape.order.size())
        fail("an element of " + std::to_string(nodes.size()) + " nodes for a cell of " +
             std::to_string(shape.order.size()));
    VtkCell cell;
    cell.type = shape.type;
    for (int i : shape.order) cell.nodes.push_back(nodes[static_cast<size_t>(i)]);
    return cell;
}

std::vector<VtkCell> model_cells(const NodeFields& f) {
    std::vector<VtkCell> cells;
    std::vector<char> held(f.labels.size(), 0);
    auto place = [&f](long long label) -> long long {
        const auto it = std::lower_bound(f.labels.begin(), f.labels.end(), label);
        return it != f.labels.end() && *it == label ? it - f.labels.begin() : -1;
    };
    for (const NodeElement& e : f.elements) {
        const std::optional<VtkCellShape> shape = vtk_shape_of(e.type);
        if (!shape || shape->order.size() != e.nodes.size() ||
            !std::all_of(e.nodes.begin(), e.nodes.end(),
                         [&](long long label) { return place(label) >= 0; }))
            continue;
        cells.push_back(vtk_cell_of(*shape, e.nodes));
        for (long long label : e.nodes) held[static_cast<size_t>(place(label))] = 1;
    }
    for (size_t i = 0; i < f.labels.size(); ++i)
        if (!held[i]) cells.push_back({vtk_vertex, {f.labels[i]}});
    return cells;
}

void write_vtu(FILE* file, const std::string& path, const NodeFields& f,
               const std::vector<VtkCell>& cells) {
    const size_t points = f.labels.size();
    for (const NodeField& field : f.fields)
        if (field.values.size() != points * static_cast<size_t>(field.components))
            fail(path + ": the field " + field.name + " has " +
                 std::to_string(field.values.size()) + " values for " + std::to_string(points) +
                 " nodes");
    // Each cell's nodes as places among the points.
    std::vector<long long> connectivity;
    for (const VtkCell& cell : cells)
        for (long long label : cell.nodes) {
            const auto at = std::lower_bound(f.labels.begin(), f.labels.end(), label);
            if (at == f.labels.end() || *at != label)
                fail(path + ": a cell's node " + std::to_string(label) +
                     " has no coordinates");
            connectivity.push_back(at - f.labels.begin());
        }

    std::fputs("<?xml version=\"1.0\"?>\n"
               "<VTKFile type=\"UnstructuredGrid\" version=\"0.1\" byte_order=\"LittleEndian\">\n"
               "  <UnstructuredGrid>\n",
               file);
    std::fprintf(file, "    <Piece NumberOfPoints=\"%zu\" NumberOfCells=\"%zu\">\n", points,
                 cells.size());
    std::fputs("      <PointData>\n"
               "        <DataArray type=\"Int64\" Name=\"node\" format=\"ascii\">\n",
               file);
    for (long long label : f.labels) std::fprintf(file, "          %lld\n", label);
    std::fputs("        </DataArray>\n", file);
    for (const NodeField& field : f.fields) {
        std::fprintf(file, "        <DataArray type=\"Float64\" Name=\"%s\"", field.name.c_str());
        if (field.components > 1)
            std::fprintf(file, " NumberOfComponents=\"%d\"", field.components);
        std::fputs(" format=\"ascii\">\n", file);
        for (size_t p = 0; p < points; ++p) {
            std::fputs("         ", file);
            for (int c = 0; c < field.components; ++c) {
                std::fputc(' ', file);
                put_number(file, field.values[p * static_cast<size_t>(field.components) +
                                              static_cast<size_t>(c)]);
            }
            std::fputc('\n', file);
        }
        std::fputs("        </DataArray>\n", file);
    }
    std::fputs("      </PointData>\n"
               "      <Points>\n"
               "        <DataArray type=\"Float64\" NumberOfComponents=\"3\" format=\"ascii\">\n",
               file);
    for (const auto& x : f.points) {
        std::fputs("         ", file);
        for (double v : x) {
            std::fputc(' ', file);
            put_number(file, v);
        }
        std::fputc('\n', file);
    }
    std::fputs("        </DataArray>\n"
               "      </Points>\n"
               "      <Cells>\n"
               "        <DataArray type=\"Int64\" Name=\"connectivity\" format=\"ascii\">\n",
               file);
    size_t next = 0;
    for (const VtkCell& cell : cells) {
        std::fputs("         ", file);
        for (size_t i = 0; i < cell.nodes.size(); ++i)
            std::fprintf(file, " %lld", connectivity[next++]);
        std::fputc('\n', file);
    }
    std::fputs("        </DataArray>\n"
               "        <DataArray type=\"Int64\" Name=\"offsets\" format=\"ascii\">\n",
               file);
    size_t offset = 0;
    for (const VtkCell& cell : cells) {
        offset += cell.nodes.size();
        std::fprintf(file, "          %zu\n", offset);
    }
    std::fputs("        </DataArray>\n"
               "        <DataArray type=\"UInt8\" Name=\"types\" format=\"ascii\">\n",
               file);
    for (const VtkCell& cell : cells) std::fprintf(file, "          %d\n", cell.type);
    std::fputs("        </DataArray>\n"
               "      </Cells>\n"
               "    </Piece>\n"
               "  </UnstructuredGrid>\n"
               "</VTKFile>\n",
               file);
    errno = 0;
    if (std::fflush(file) != 0 || std::ferror(file))
        fail(ErrorKind::output,
             path + ": could not be written: " + std::strerror(errno ? errno : EIO));
}

void write_vtu_file(const std::string& path, const NodeFields& f) {
    std::string temp = path + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) fail(ErrorKind::output, path + ": cannot be created: " + std::strerror(errno));
    FILE* file = fdopen(fd, "w");
    if (!file) {
        const int error = errno;
        close(fd);
        std::remove(temp.c_str());
        fail(ErrorKind::output, path + ": cannot be created: " + std::strerror(error));
    }
    // mkstemp makes the file private; it gets the permissions any new file would.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    try {
        write_vtu(file, path, f, model_cells(f));
    } catch (...) {
        std::fclose(file);
        std::remove(temp.c_str());
        throw;
    }
    const bool closed = std::fclose(file) == 0;
    if (!closed || std::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        std::remove(temp.c_str());
        fail(ErrorKind::output, path + ": could not be written: " + std::strerror(error));
    }
}
