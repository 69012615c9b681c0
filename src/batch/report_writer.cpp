#include "batch/report_writer.h"

#include <cmath>

namespace {

// Indexed by direction 0, 1, 2; both writers use it to name the masses and the per-direction
// centres of gravity.
const char* const axis_names[3] = {"x", "y", "z"};

// Any engine name other than geometry, distributed or dense gets the sparse description, so an
// unexpected name still prints something.
std::string engine_text(const std::string& engine) {
    if (engine == "geometry") return "geometry (D^T M D from the node coordinates)";
    if (engine == "distributed")
        return "distributed (MUMPS multifrontal factorisation of K22 over MPI, quorvel-mpi)";
    return engine == "dense" ? "dense (the interactive program's exact core)"
                             : "sparse (CHOLMOD supernodal Cholesky of K22)";
}

// ---- text ----

void text_matrix(FILE* f, const double* a, int rows, int cols) {
    // `a` is row-major with a stride of `cols`; each value takes a leading blank plus 14
    // characters, so the columns line up, for example 36 values in 6 lines for a 6 x 6 matrix.
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j) std::fprintf(f, " %14.6e", a[i * cols + j]);
        std::fputc('\n', f);
    }
}

const char* verdict(const Check& c) {
    return c.warning ? "WARNING" : "ok";
}

} // namespace

// Sections in a fixed order: model, rigid-body mass matrix, masses, centre of gravity, inertia,
// principal moments, radii of gyration, checks, strain energy, notes and the warning count.
// Optional lines depend on the method, the support and the flags in `r.props`.
void write_text_report(FILE* f, const BatchReport& r) {
    const RigidBodyProperties& p = r.props;
    std::fputs("quorvel-batch 1.3: rigid-body mass properties\n\n", f);
    std::fputs("Model\n", f);
    std::fprintf(f, "  mass file        %s (%s)\n", r.mass_file.c_str(), r.mass_format.c_str());
    // The geometric method reads no stiffness, so its file and format are not shown.
    if (r.method == "geometry")
        std::fputs("  stiffness file   not used (geometric method)\n", f);
    else
        std::fprintf(f, "  stiffness file   %s (%s)\n", r.stiffness_file.c_str(),
                     r.stiffness_format.c_str());
    std::fprintf(f, "  dofs             %lld (%lld nodes)\n", r.n, r.nodes);
    std::fprintf(f, "  reference        %s\n", r.reference.c_str());
    // Present only when a support was named; its condition number is printed with three
    // significant digits.
    if (!r.support.empty())
        std::fprintf(f, "  support          %s (condition %.3g): K condensed onto it\n",
                     r.support.c_str(), r.support_condition);
    // The divisor is mentioned only when it differs from exactly 1.0, that is, when the mass
    // values were scaled on reading.
    if (r.mass_divisor != 1.0)
        std::fprintf(f, "  mass unit        %s, every value divided by %g\n", r.mass_unit.c_str(),
                     r.mass_divisor);
    else
        std::fprintf(f, "  mass unit        %s\n", r.mass_unit.c_str());
    std::fprintf(f, "  engine           %s\n", engine_text(r.engine).c_str());

    std::fprintf(f, "\nRigid-body mass matrix about %s (Tx Ty Tz Rx Ry Rz)\n", r.reference.c_str());
    text_matrix(f, &p.M2[0][0], 6, 6);
    // Only with "both" is the second matrix filled; the difference is printed relative to
    // sqrt(M2_ii M2_jj), as the format string says.
    if (r.method == "both") {
        std::fputs("\nGeometric rigid-body mass matrix D^T M D (the second method)\n", f);
        text_matrix(f, &r.geometric_M2[0][0], 6, 6);
        std::fprintf(f, "  difference of the methods: %.3e of sqrt(M2_ii M2_jj)\n",
                     r.method_difference);
    }
    // Printed only when some equations lack a node position. The JSON writer instead gives the
    // count whenever geometric() holds, zero included.
    if (r.geometric() && r.rows_without_coordinates > 0)
        std::fprintf(f,
                     "  %lld equations belong to nodes without coordinates (node %lld the first):"
                     " they take no part in the geometric motion\n",
                     r.rows_without_coordinates, r.first_label_without_coordinates);

    std::fputs("\nMasses\n", f);
    std::fprintf(f, "  mx = %.6g   my = %.6g   mz = %.6g   average = %.6g\n", p.mass[0], p.mass[1],
                 p.mass[2], p.p.mbar);
    std::fprintf(f, "\nCentre of gravity relative to %s (from the average mass)\n",
                 r.reference.c_str());
    std::fprintf(f, "  x = %.6g   y = %.6g   z = %.6g\n", p.p.xg, p.p.yg, p.p.zg);
    // For each direction d, its mass and the centre of gravity along the two other axes. For d = 0
    // (x), the y and z figures from direction_cg[0][1] and direction_cg[0][2].
    if (p.masses_differ) {
        std::fputs("\nCentre of gravity direction by direction (the translational masses differ)\n",
                   f);
        for (int d = 0; d < 3; ++d) {
            std::fprintf(f, "  %s mass %-12.6g", axis_names[d], p.mass[d]);
            for (int k = 0; k < 3; ++k)
                if (k != d) std::fprintf(f, "   %s = %.6g", axis_names[k], p.direction_cg[d][k]);
            std::fputc('\n', f);
        }
    }
    std::fputs("\nInertia about the centre of gravity\n", f);
    text_matrix(f, &p.p.I[0][0], 3, 3);
    std::fputs("\nPrincipal moments of inertia and axes\n", f);
    for (int k = 0; k < 3; ++k)
        std::fprintf(f, "  I%d = %14.6e   axis (%10.6f, %10.6f, %10.6f)\n", k + 1, p.principal[k],
                     p.axes[k][0], p.axes[k][1], p.axes[k][2]);
    std::fputs("\nRadii of gyration\n", f);
    std::fprintf(f, "  about the x, y, z axes through the centre of gravity  %.6g  %.6g  %.6g\n",
                 p.radius_cg[0], p.radius_cg[1], p.radius_cg[2]);
    std::fprintf(f, "  about the principal axes 1, 2, 3                      %.6g  %.6g  %.6g\n",
                 p.radius_principal[0], p.radius_principal[1], p.radius_principal[2]);

    std::fputs("\nModel checks                                   figure       limit\n", f);
    for (const Check& c : r.checks.list) {
        // Limits print with no decimals ("%-8.0e", for example 1e-06); ">=" marks a check whose
        // figure must stay at or above its limit, "<=" one that must stay at or below.
        std::fprintf(f, "  %-42s %11.3e  %s %-8.0e %s\n", c.title.c_str(), c.value,
                     c.lower_bound ? ">=" : "<=", c.limit, verdict(c));
        if (!c.detail.empty()) std::fprintf(f, "      %s\n", c.detail.c_str());
    }
    // T^T K T exists only when a stiffness was read and condensed, so the geometric method alone
    // prints no such section.
    if (r.method != "geometry") {
        std::fputs("\nRigid-body strain energy T^T K T\n", f);
        text_matrix(f, &r.checks.TKT[0][0], 6, 6);
    }
    if (!r.notes.empty()) {
        std::fputs("\nNotes\n", f);
        for (const std::string& n : r.notes) std::fprintf(f, "  %s\n", n.c_str());
    }
    // The count comes from the checks and is printed even when it is 0.
    std::fprintf(f, "\nWarnings: %d\n", r.checks.warnings);
}

// ---- JSON ----

namespace {

// The length of the well-formed UTF-8 sequence at s[k] (no overlong forms, no surrogates, nothing
// past U+10FFFF), or 0.
size_t utf8_length(const std::string& s, size_t k) {
    // Bytes are read as unsigned so that the comparisons against 0x80 and above work whatever the
    // signedness of char.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = byte(k);
    size_t length;
    unsigned char low = 0x80, high = 0xbf; // range of the second byte
    // Lead bytes 0xc0 and 0xc1 are excluded, since they could only give overlong two-byte forms.
    if (c >= 0xc2 && c <= 0xdf)
        length = 2;
    else if (c >= 0xe0 && c <= 0xef) {
        length = 3;
        // A second byte of at least 0xa0 after 0xe0 excludes overlong three-byte forms; at most
        // 0x9f after 0xed excludes the surrogates U+D800 to U+DFFF.
        if (c == 0xe0) low = 0xa0;
        if (c == 0xed) high = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        length = 4;
        // A second byte of at least 0x90 after 0xf0 excludes overlong four-byte forms; at most
        // 0x8f after 0xf4 keeps the code point at or below U+10FFFF.
        if (c == 0xf0) low = 0x90;
        if (c == 0xf4) high = 0x8f;
    } else
        return 0;
    // The size test comes first, so a sequence cut short by the end of the string is refused
    // before any byte past it is read.
    if (k + length > s.size() || byte(k + 1) < low || byte(k + 1) > high) return 0;
    // The third and fourth bytes, when present, may only be plain continuation bytes; the second
    // byte was checked against its narrower range above.
    for (size_t i = 2; i < length; ++i)
        if (byte(k + i) < 0x80 || byte(k + i) > 0xbf) return 0;
    return length;
}

} // namespace

std::string json_quote(const std::string& s) {
    std::string out = "\"";
    for (size_t k = 0; k < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[k]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else if (c >= 0x80) {
            // A file name need not be UTF-8; a byte that does not start a well-formed sequence
            // becomes the replacement character, so that the document stays valid JSON.
            const size_t length = utf8_length(s, k);
            // One replacement character per bad byte; the scan resumes at the next byte, which may
            // itself start a valid sequence.
            if (length == 0) {
                out += "\\ufffd";
                ++k;
                continue;
            }
            out.append(s, k, length);
            k += length;
            // The multi-byte branches advance k themselves, so the shared ++k below serves only
            // single bytes.
            continue;
        } else {
            out += static_cast<char>(c);
        }
        ++k;
    }
    return out + "\"";
}

namespace {

// 17 significant digits are enough to read the same double back; JSON has no form for infinity or
// NaN, so those become null.
std::string num(double v) {
    if (!std::isfinite(v)) return "null";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// Values are separated by ", ", for example [1, 0, 2.5] for three values.
std::string array(const double* a, int count) {
    std::string s = "[";
    for (int i = 0; i < count; ++i) s += (i ? ", " : "") + num(a[i]);
    return s + "]";
}

// Each row goes on its own line, indented two spaces past `indent`, and the closing bracket is
// aligned with `indent`; `a` is row-major with a stride of `cols`.
std::string matrix(const double* a, int rows, int cols, const char* indent) {
    std::string s = "[";
    for (int i = 0; i < rows; ++i)
        s += std::string(i ? "," : "") + "\n" + indent + "  " + array(a + i * cols, cols);
    return s + "\n" + indent + "]";
}

} // namespace

// Every key of "model" is always written, the stiffness file even under the geometric method.
// Optional sections are either absent (geometric matrix, method difference, equations without
// coordinates) or null (reference node, reference point, support, per-direction centre of gravity,
// strain energy). Consumers must handle both forms.
void write_json_report(FILE* f, const BatchReport& r) {
    const RigidBodyProperties& p = r.props;
    std::string s = "{\n";
    s += "  \"program\": \"quorvel-batch\",\n  \"version\": \"1.3\",\n";
    s += "  \"model\": {\n";
    s += "    \"mass_file\": " + json_quote(r.mass_file) + ",\n";
    s += "    \"mass_format\": " + json_quote(r.mass_format) + ",\n";
    s += "    \"stiffness_file\": " + json_quote(r.stiffness_file) + ",\n";
    s += "    \"stiffness_format\": " + json_quote(r.stiffness_format) + ",\n";
    s += "    \"dofs\": " + std::to_string(r.n) + ",\n";
    s += "    \"nodes\": " + std::to_string(r.nodes) + ",\n";
    // Node 0 stands for no reference node and is written as null.
    s += "    \"reference_node\": " + (r.node ? std::to_string(r.node) : std::string("null")) +
         ",\n";
    s += "    \"reference_point\": " +
         (r.geometric() || !r.support.empty() ? array(r.reference_point, 3) : "null") + ",\n";
    s += "    \"method\": " + json_quote(r.method) + ",\n";
    s += "    \"support\": " + (r.support.empty() ? std::string("null") : json_quote(r.support)) +
         ",\n";
    s += "    \"mass_unit\": " + json_quote(r.mass_unit) + ",\n";
    s += "    \"mass_divisor\": " + num(r.mass_divisor) + ",\n";
    // The last member of "model" has no trailing comma, and the object closes here.
    s += "    \"engine\": " + json_quote(r.engine) + "\n  },\n";
    s += "  \"rigid_body_mass_matrix\": " + matrix(&p.M2[0][0], 6, 6, "  ") + ",\n";
    if (r.method == "both") {
        s +=
            "  \"geometric_rigid_body_mass_matrix\": " + matrix(&r.geometric_M2[0][0], 6, 6, "  ") +
            ",\n";
        s += "  \"methods_difference\": " + num(r.method_difference) + ",\n";
    }
    // Written whenever geometric() holds, even as 0, unlike the text report, which prints it only
    // when positive.
    if (r.geometric())
        s += "  \"equations_without_coordinates\": " + std::to_string(r.rows_without_coordinates) +
             ",\n";
    s += "  \"masses\": {\"x\": " + num(p.mass[0]) + ", \"y\": " + num(p.mass[1]) +
         ", \"z\": " + num(p.mass[2]) + ", \"average\": " + num(p.p.mbar) + "},\n";
    s += "  \"centre_of_gravity\": {\"x\": " + num(p.p.xg) + ", \"y\": " + num(p.p.yg) +
         ", \"z\": " + num(p.p.zg) + "},\n";
    s += "  \"centre_of_gravity_by_direction\": ";
    // Present as an object only when the translational masses differ; each direction holds its
    // mass and the centre of gravity along the two other axes.
    if (p.masses_differ) {
        s += "{";
        for (int d = 0; d < 3; ++d) {
            s += std::string(d ? "," : "") + "\n    \"" + axis_names[d] +
                 "\": {\"mass\": " + num(p.mass[d]);
            for (int k = 0; k < 3; ++k)
                if (k != d)
                    s += std::string(", \"") + axis_names[k] + "\": " + num(p.direction_cg[d][k]);
            s += "}";
        }
        s += "\n  },\n";
    } else {
        s += "null,\n";
    }
    s += "  \"inertia_about_cg\": " + matrix(&p.p.I[0][0], 3, 3, "  ") + ",\n";
    s += "  \"principal_moments\": " + array(p.principal, 3) + ",\n";
    s += "  \"principal_axes\": " + matrix(&p.axes[0][0], 3, 3, "  ") + ",\n";
    s += "  \"radii_of_gyration\": {\"about_cg_axes\": " + array(p.radius_cg, 3) +
         ", \"about_principal_axes\": " + array(p.radius_principal, 3) + "},\n";
    s += "  \"checks\": [";
    for (size_t k = 0; k < r.checks.list.size(); ++k) {
        const Check& c = r.checks.list[k];
        // Every member after the first starts with a comma, so the array stays valid however many
        // checks there are, including none.
        s += std::string(k ? "," : "") + "\n    {\"key\": " + json_quote(c.key) +
             ", \"title\": " + json_quote(c.title) + ", \"value\": " + num(c.value) +
             ", \"limit\": " + num(c.limit) +
             ", \"bound\": " + (c.lower_bound ? "\"lower\"" : "\"upper\"") +
             ", \"warning\": " + (c.warning ? "true" : "false") +
             ", \"detail\": " + json_quote(c.detail) + "}";
    }
    s += "\n  ],\n";
    // null under the geometric method alone, which computes no T^T K T.
    s += "  \"rigid_body_strain_energy\": " +
         (r.method == "geometry" ? std::string("null") : matrix(&r.checks.TKT[0][0], 6, 6, "  ")) +
         ",\n";
    s += "  \"notes\": [";
    for (size_t k = 0; k < r.notes.size(); ++k) s += (k ? ", " : "") + json_quote(r.notes[k]);
    s += "],\n";
    // The last member carries no trailing comma; the document ends with a newline.
    s += "  \"warnings\": " + std::to_string(r.checks.warnings) + "\n}\n";
    std::fputs(s.c_str(), f);
}
