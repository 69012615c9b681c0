// quorvel-batch's command line and its help text; quorvel-mpi adds its own options to it.
#include "cli/options.h"

#include "analysis/request_rules.h"
#include "model/error.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// One form per line: condensed onto a node, about a point with coordinates, the geometric method
// alone, and the stand-alone --list, --compare and help modes. Each form should match what
// parse_options, parse_list_request and parse_compare_request accept.
const char* const batch_usage =
    "usage: quorvel-batch --mass FILE --stiffness FILE --node N [options]\n"
    "       quorvel-batch --mass FILE --stiffness FILE --coordinates FILE --ref-point X,Y,Z\n"
    "                     [options]\n"
    "       quorvel-batch --method geometry --mass FILE --coordinates FILE --ref-point X,Y,Z\n"
    "                     [options]\n"
    "       quorvel-batch --list FILE\n"
    "       quorvel-batch --compare A.json B.json [--tolerance T] [--report FILE] [--json FILE|-]\n"
    "       quorvel-batch --help | --help-all | --version\n";

// The short help that follows the usage. The exit statuses it quotes are the BatchStatus values
// (0, 1, 2, 3) and must change together with them.
const char* const batch_help =
    "\n"
    "The rigid-body mass properties of a free-free model from its mass and stiffness matrices:\n"
    "the stiffness condensed onto a node with six dofs (--node), or onto a support of three\n"
    "nodes about a point (--ref-point or --ref-node, with --coordinates), or the node\n"
    "coordinates alone (--method geometry). With coordinates both methods run side by side.\n"
    "\n"
    "Examples\n"
    "  A model of six dofs a node, condensed onto its node 1, the report and the JSON in files:\n"
    "    quorvel-batch --mass mass.mtx --stiffness stiffness.mtx --node 1 --report out.txt \\\n"
    "                  --json out.json\n"
    "  A solid model from CalculiX (job.sti, job.mas and job.dof, written by a last step\n"
    "  *FREQUENCY, SOLVER=MATRIXSTORAGE), about the origin, the figures labelled in mm-t-s:\n"
    "    quorvel-batch --mass job.mas --stiffness job.sti --coordinates job.inp \\\n"
    "                  --ref-point 0,0,0 --units mm-t-s\n"
    "  The geometric method alone, no stiffness read and nothing factorised:\n"
    "    quorvel-batch --method geometry --mass job.mas --coordinates job.inp --ref-point 0,0,0\n"
    "\n"
    "Common options: --units SI|mm-t-s|in-lbf-s (labels for the figures), --report FILE,\n"
    "--json FILE|-, --verbose. Every option, the formats, the engines and the checks:\n"
    "quorvel-batch --help-all, or man quorvel-batch.\n"
    "\n"
    "Exit status: 0 computed and every check passed, 1 bad input or failed computation (no\n"
    "results), 2 usage, 3 computed and written but a model check failed (see the warnings).\n";

// The full reference: every option, format, engine and check. The options listed here should stay
// in step with is_valued_option and parse_options, and the exit statuses with BatchStatus.
const char* const batch_help_all =
    "\n"
    "Rigid-body mass properties of a free-free model from its mass and stiffness matrices.\n"
    "The stiffness is condensed onto the six dofs of the reference node N (a model of six dofs\n"
    "a node: Tx Ty Tz Rx Ry Rz, node k owning dofs 6k-5 .. 6k, or a node of a dof map with all\n"
    "six), T = [I; -K22^-1 K21], or, about --ref-point or --ref-node, onto a statically\n"
    "determinate support of three nodes whose rigid motions give T (a solid model, three dofs\n"
    "a node); the mass is projected, M2 = T^T M T. With node coordinates the geometric method\n"
    "gives D^T M D, D the rigid-body motions of the nodes, with no factorisation.\n"
    "\n"
    "Options\n"
    "  --mass FILE, --stiffness FILE  the two matrices, in any of the formats below\n"
    "  --node N                       the reference node (1-based)\n"
    "  --units U                      the unit system of the model, SI, mm-t-s or in-lbf-s:\n"
    "                                 the figures are labelled in it, nothing is converted\n"
    "  --mass-unit U                  kg or lbf-s2/in: values used as read; lbm: every mass\n"
    "                                 value divided by 386.0 (into lbf-s2/in)\n"
    "  --engine E                     auto (default): sparse where its factor takes at most\n"
    "                                 half the memory left, else iterative (with coordinates);\n"
    "                                 sparse: scale-invariant double precision,\n"
    "                                 any format and size; iterative: CG with multigrid, for\n"
    "                                 models too large to factorise; exact: the interactive\n"
    "                                 program's core (see Engines)\n"
    "  --dof-map FILE                 the node and component of each equation, one\n"
    "                                 'node.component' line each (components 1 to 6: Tx Ty Tz\n"
    "                                 Rx Ry Rz; 0: a scalar point), a punch file's EXTRN\n"
    "                                 cards, or a bulk data deck's g-set (its GRID and\n"
    "                                 SPOINT cards by id); without it node k owns dofs\n"
    "                                 6k-5 .. 6k, or the labels of coordinate text or DMIG\n"
    "                                 name them\n"
    "  --coordinates FILE             node positions: 'node x y z' lines, an input deck's\n"
    "                                 *NODE blocks (comma separated), or a bulk data deck's\n"
    "                                 GRID cards (with their CORD frames)\n"
    "  --ref-point X,Y,Z              the reference point of the geometric method\n"
    "  --ref-node N                   the reference point is node N's position\n"
    "  --support N:CCC,N:CC,N:C       the stiffness method about --ref-point or --ref-node\n"
    "                                 condenses K onto these six translations of three nodes\n"
    "                                 (chosen from the coordinates when not given)\n"
    "  --rotation-node R=Q[,R=Q]      node Q's dofs 1-3 are node R's rotations (a rigid\n"
    "                                 body's reference and rotation nodes)\n"
    "  --modal-grids LIST             nodes whose dofs are modal coordinates, labels and\n"
    "                                 ranges: 900,1001-1020; no rigid-body motion moves them\n"
    "                                 (nor a scalar point, component 0 of a dof map) and no\n"
    "                                 support takes them\n"
    "  --method M                     stiffness: condense K onto --node (the default without\n"
    "                                 coordinates); geometry: D^T M D from the coordinates,\n"
    "                                 no factorisation, K not needed; both: side by side with\n"
    "                                 their difference (the default with coordinates)\n"
    "  --groups FILE                  the mass properties of parts of the model too: lines\n"
    "                                 'name: 1-100, 205' of node labels and ranges; each\n"
    "                                 group's share of M2 by the rigid-body motions (T, or D\n"
    "                                 with --method geometry), a mass coupling two groups\n"
    "                                 shared half and half, so that the parts add up to the\n"
    "                                 whole; the nodes in no group are a group of their own\n"
    "  --groups DECK[:SETS]           the same for the sets of a solver input deck: alone,\n"
    "                                 the element sets given sections, masses or springs;\n"
    "                                 DECK:ELSET or DECK:NSET every element or node set but\n"
    "                                 those holding the whole model; DECK:STEEL,ALU (or\n"
    "                                 ELSET=..., NSET=...) the sets named. A node on the\n"
    "                                 boundary of element sets is shared in proportion to each\n"
    "                                 set's elements around it; the report gives the mass on\n"
    "                                 the shared nodes\n"
    "  --vtk FILE.vtu                 the nodes with coordinates and their figures, a VTK XML\n"
    "                                 UnstructuredGrid for ParaView, the elements of a solver\n"
    "                                 input deck of coordinates as its cells (the other nodes\n"
    "                                 as vertices); point data: node (the\n"
    "                                 label), mass (the node's share of the mass by the rule\n"
    "                                 of --groups), grounding (its figure in the grounding\n"
    "                                 check), rigid_motion_error (its figure in the check of T\n"
    "                                 against D), -1 where a check leaves it out. Also written\n"
    "                                 when a mechanism makes K22 singular (status 1, no\n"
    "                                 report): mechanism, each node's translation in it, the\n"
    "                                 largest 1 (mechanism_2, ... for more mechanisms)\n"
    "  --report FILE                  the text report goes there instead of standard output\n"
    "  --json FILE|-                  the same content as JSON, to FILE or standard output\n"
    "                                 (with '-', standard output carries the JSON alone)\n"
    "  --dumps DIR                    writes T.mtx (the n x 6 transformation, Matrix Market\n"
    "                                 array) into DIR; the dense engine also writes the\n"
    "                                 interactive program's aK22.out aK21.out ainvK22.out aCC.out\n"
    "  --verbose                      the stages and their times on standard error; the report\n"
    "                                 then also shows T^T K T and the grounding list when\n"
    "                                 every check passed\n"
    "  --compare A.json B.json        two JSON reports compared, alone: each figure side by\n"
    "                                 side with its difference, absolute and relative (to the\n"
    "                                 mass, the body's largest radius of gyration, the largest\n"
    "                                 principal moment, sqrt(M2_ii M2_jj)), the checks whose\n"
    "                                 verdict changed, the nodes whose grounding changed most;\n"
    "                                 status 0 when they agree within --tolerance T (1e-6),\n"
    "                                 3 when not\n"
    "  --list FILE                    what a matrix file holds, alone: for OP4 and DMIG one\n"
    "                                 line a matrix (name, size, form, type, storage,\n"
    "                                 nonzeros), else the format and the size\n"
    "\n"
    "Formats, recognised from the content of each file\n"
    "  Matrix Market     first line '%%MatrixMarket matrix coordinate|array real|integer\n"
    "                    general|symmetric'; a symmetric file holds one triangle (either one).\n"
    "  coordinate text   one entry a line: row-node row-dof column-node column-dof value, dofs\n"
    "                    1 to 6 (0: a scalar point), separated by blanks or commas; lines\n"
    "                    starting with # % ! $ or *\n"
    "                    are comments. Node labels are kept as written, any whole number but 0;\n"
    "                    negative ones are a solver's internal nodes (no coordinates). When no\n"
    "                    node block off the diagonal is given together with its mirror image\n"
    "                    (zeros count as given), in whatever order the nodes come, the file\n"
    "                    holds one triangle and each entry whose mirror image is absent is\n"
    "                    mirrored; otherwise the file is the whole matrix.\n"
    "                    With both files in coordinate text and no --dof-map, the model's\n"
    "                    dofs are the (node, dof) pairs they name, ascending, internal nodes\n"
    "                    last; beside a file without labels, node k owns dofs 6k-5 .. 6k.\n"
    "  Rutherford-Boeing header of four lines (type RSA, RUA, ISA or IUA: assembled, real or\n"
    "                    integer, symmetric lower triangle or unsymmetric), read with RBio;\n"
    "                    values with an E exponent, numbers separated by spaces.\n"
    "  CalculiX          JOB.sti (K) and JOB.mas (M): 'row column value' lines of the upper\n"
    "                    triangle, with JOB.dof beside them naming each equation's node.dof\n"
    "                    (found by itself; the model's dof map).\n"
    "  OP4               the matrix files of finite-element solvers (KAA, MAA, KGG, MGG...):\n"
    "                    text or binary (either byte order, 4- or 8-byte integer words), dense\n"
    "                    or sparse columns, real matrices of single or double precision.\n"
    "                    FILE:NAME takes the matrix NAME of the file, FILE:NAME#2 the second of\n"
    "                    that name; FILE alone its only matrix. Symmetric matrices are stored\n"
    "                    with both triangles.\n"
    "  DMIG              Nastran-family bulk data (a punch file, small, large or free field):\n"
    "                    DMIG matrices, real (TIN 1 or 2), symmetric (IFO 6, each element\n"
    "                    once, on either side of the diagonal) or square (IFO 1). Each entry\n"
    "                    names its grid and component (0 or blank: a scalar point), so the\n"
    "                    model is numbered by the labels, as coordinate text is. FILE:NAME\n"
    "                    takes the matrix NAME; FILE alone its only matrix. As --dof-map, a\n"
    "                    punch file's EXTRN cards give the boundary dofs of KAA and MAA: the\n"
    "                    points ascending, each listed component in order 1 to 6.\n"
    "  dense text        the interactive program's format: the n x n numbers, row by row,\n"
    "                    separated by white space (a file whose first entry line is not five\n"
    "                    coordinate fields). n is the square root of the count of numbers.\n"
    "  Repeated coordinate entries are summed. Without a dof map, sizes must be multiples of\n"
    "  six, except for models that the dense engine takes.\n"
    "\n"
    "Engines\n"
    "  sparse  the default, for every format and size: CHOLMOD (supernodal Cholesky) factors K22\n"
    "          once and solves the six right-hand sides, refined with an accurate residual;\n"
    "          masses in double precision, only exact zeros dropped; a matrix stored with both\n"
    "          triangles enters as its symmetric part (A + A^T) / 2; M2 elements below\n"
    "          1e-12 sqrt(M2_ii M2_jj) in magnitude, or below ten times the solution's own\n"
    "          estimated error where that is larger, are printed as 0 (the JSON keeps them).\n"
    "          Multiplying K or M by any positive constant changes the results by round-off\n"
    "          only.\n"
    "  iterative  conjugate gradients preconditioned by smoothed-aggregation multigrid (PETSc's\n"
    "          GAMG), the nodes' rigid-body motions from the coordinates as its near-null space,\n"
    "          started from the geometric motions (which a sound model's T is) and refined on an\n"
    "          accurate residual until the last correction is below 1e-13 of max |T|, its\n"
    "          estimated error; memory in proportion to K. It fails, never reporting an\n"
    "          approximate M2, when CG diverges or the refinement stalls above 1e-9, and names a\n"
    "          mechanism or an unconnected part as sparse does (through sparse's factorisation,\n"
    "          when it fits). Without coordinates it starts from zero, with a weaker multigrid.\n"
    "  auto    the default: sparse, unless its factorisation does not fit in the memory left and\n"
    "          the model has coordinates: then iterative, and a note in the report says so.\n"
    "  exact   (--engine exact, reported as 'dense') both files in dense text, n <= 5100: the\n"
    "          interactive program's own core and reading rules, reproducing its M2 bit for bit,\n"
    "          its scale dependence included: mass values divided by the unit divisor, rounded\n"
    "          to single precision, values of magnitude 1e-12 or less dropped, values below\n"
    "          1e-10 flushed in the elimination, M2 elements below 1e-10 printed as 0.\n"
    "\n"
    "Checks (each figure is reported; a warning when it passes its limit)\n"
    "  mass / stiffness symmetry   max |A_ij - A_ji| / max |A_ij|                  above 1e-6\n"
    "  penalty diagonals           count of stiffness diagonals 1e12 times the\n"
    "                              median diagonal of their kind (translations,\n"
    "                              rotations) or more (dofs held by a penalty)     above 0\n"
    "  rigid-body stiffness        max |(K T)_ij| / (max |K| max_i |T_ij|)          above 1e-6\n"
    "  rigid-body strain energy    max |(T^T K T)_ij| / (max |K| t_i t_j),\n"
    "                              t_j = max_i |T_ij|                              above 1e-6\n"
    "  translational motion        without coordinates: max deviation of a translation\n"
    "                              column of T from a unit translation of every node\n"
    "                              (round-off reaches 1e-4 on very flexible models\n"
    "                              of 10^6 dofs)                                   above 1e-3\n"
    "  rotational motion           without coordinates: max deviation of the rotation\n"
    "                              rows of a rotation column of T from a unit\n"
    "                              rotation of every node                          above 1e-3\n"
    "  rigid motion                with coordinates, in its place: max deviation of T from\n"
    "                              the nodes' rigid-body motions D, rotations scaled\n"
    "                              by the model's size; the worst node named       above 1e-3\n"
    "  grounding                   with coordinates and K: max |(K D)_ij| / (max |K|\n"
    "                              max_i |D_ij|) by node, the nodes listed largest\n"
    "                              first (a spring to the ground, a held dof)     above 1e-8\n"
    "  solution accuracy           sparse, iterative and distributed engines: the last\n"
    "                              correction of the refinement of T over max |T|, or\n"
    "                              the bound of the error it left                 above 1e-6\n"
    "  M2 semi-definite            smallest eigenvalue of M2 scaled to a unit diagonal\n"
    "                                                                              below -1e-9\n"
    "  translational mass coupling max |M2_ij| / sqrt(M2_ii M2_jj), i != j <= 3    above 1e-3\n"
    "  translational masses        min(mx, my, mz) / max |m|; no mass fails it    below 1e-12\n"
    "  principal moments           smallest principal moment of inertia about the CG\n"
    "                              over the largest in magnitude                   below -1e-9\n"
    "  methods agree               with both methods, max |M2_ij - G_ij| /\n"
    "                              sqrt(G_ii G_jj), G = D^T M D                    above 1e-6\n"
    "  mass without a position     with --method geometry or both: the share of M's\n"
    "                              diagonal on equations of internal nodes, nodes\n"
    "                              without coordinates or labels carried by several\n"
    "                              nodes (translations and rotations apart; the\n"
    "                              geometry cannot place it), the nodes named      above 1e-12\n"
    "  inertia digits lost         log10 of the inertia about the reference node over\n"
    "                              that about the CG (a reference point far from the\n"
    "                              body leaves the latter few digits)              above 6\n"
    "  The checks of M2 and of the figures derived from it use M2 as reported.\n"
    "  The per-direction centres of gravity are listed when the translational masses differ\n"
    "  by more than 1e-6 of the largest. A grounded or over-constrained model shows in the\n"
    "  rigid-body checks. Nodes a solver generated (repeated labels) and dofs without\n"
    "  coordinates are named in the report. When K22 is singular, the nodes of the loose part\n"
    "  or of the mechanism are named.\n"
    "\n"
    "  The report's first line says whether every check passed, or names those that failed.\n"
    "\n"
    "Exit status: 0 computed and every check passed, 1 bad input or failed computation (no\n"
    "results), 2 usage, 3 computed and written but a model check failed (see the warnings).\n";

namespace {

// Every command-line fault is thrown with kind request, which exit_status turns into STATUS_USAGE
// (2).
[[noreturn]] void usage_error(const std::string& message) {
    throw Error{ErrorKind::request, message};
}

// Requires a digit first, so "", "-3", "+3" and " 3" are refused even though strtoll would take
// the last three. errno catches overflow, *end refuses trailing text such as "12a", and node >= 1
// refuses 0. "007" is accepted as 7.
bool parse_node(const char* text, long long& node) {
    if (!*text || !std::strchr("0123456789", *text)) return false;
    errno = 0;
    char* end = nullptr;
    node = std::strtoll(text, &end, 10);
    return errno == 0 && *end == '\0' && node >= 1;
}

// Node labels and ranges separated by commas, "900,1001-1020" (a range's first label not above
// its last).
bool parse_label_list(const std::string& text, LabelRanges& list) {
    // Items are appended to `list`, not replacing what it holds. The loop runs while at <= size,
    // so a trailing comma leaves an empty last item that parse_node refuses: "900," fails, and so
    // does "". Trace of "900,1001-1020": item "900" gives {900, 900}; at = 4, no comma follows, so
    // the item runs to the end; "1001-1020" gives {1001, 1020}; at = 14 ends the loop.
    size_t at = 0;
    while (at <= text.size()) {
        // When no comma follows, find returns npos and min turns it into the end of the text.
        const size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, comma - at);
        const size_t dash = item.find('-');
        long long first = 0, last = 0;
        if (dash == std::string::npos) {
            if (!parse_node(item.c_str(), first)) return false;
            last = first;
        } else if (!parse_node(item.substr(0, dash).c_str(), first) ||
                   !parse_node(item.substr(dash + 1).c_str(), last) || first > last) {
            return false;
        }
        list.ranges.push_back({first, last});
        at = comma + 1;
    }
    return true;
}

// Three finite numbers separated by commas.
bool parse_point(const std::string& text, double p[3]) {
    // strtod skips leading blanks and accepts forms such as "1e3". end == at means no number was
    // read, errno reports overflow (and may report underflow), and isfinite refuses "inf" and
    // "nan". "1,2" fails at the missing third number, and "1,2,3," fails the final end-of-text
    // test.
    const char* at = text.c_str();
    for (int k = 0; k < 3; ++k) {
        char* end = nullptr;
        errno = 0;
        p[k] = std::strtod(at, &end);
        if (end == at || errno != 0 || !std::isfinite(p[k])) return false;
        at = end;
        // The increment moves past the comma, so the next strtod starts on the following number.
        if (k < 2 && *at++ != ',') return false;
    }
    return *at == '\0';
}

// These 19 options take a value; with --help, -h, --help-all, --version and --verbose they are all
// that parse_options accepts. Anything else, --list and --compare included, is refused there as an
// unknown option.
bool is_valued_option(const std::string& arg) {
    for (const char* known :
         {"--mass", "--stiffness", "--node", "--mass-unit", "--units", "--engine", "--report",
          "--json", "--dumps", "--dof-map", "--coordinates", "--ref-point", "--ref-node",
          "--method", "--support", "--rotation-node", "--groups", "--modal-grids", "--vtk"})
        if (arg == known) return true;
    return false;
}

// A request's fault in the words of the command line; null for none.
const char* fault_text(RequestFault fault, const RunRequest& o) {
    // Only the mass-unit message reads `o`, to choose its wording by --units. The return after the
    // switch covers a value outside the listed enumerators.
    switch (fault) {
    case RequestFault::none:
        return nullptr;
    case RequestFault::point_twice:
        return "--ref-point and --ref-node both give the reference point: give one";
    case RequestFault::node_and_point:
        return "--node and --ref-point or --ref-node both give the reference: give one";
    case RequestFault::no_mass:
        return "--mass FILE is required: the mass matrix";
    case RequestFault::no_stiffness:
        return "--stiffness FILE is required by the stiffness method (or --method geometry "
               "with --coordinates, which needs none)";
    case RequestFault::no_reference:
        return "a reference is required: --node N (a node with six dofs), or --ref-point X,Y,Z "
               "or --ref-node N with --coordinates";
    case RequestFault::geometry_without_coordinates:
        return "--method geometry and both need --coordinates";
    case RequestFault::point_without_coordinates:
        return "the stiffness method about --ref-point or --ref-node condenses onto a support set "
               "of nodes, which needs --coordinates";
    case RequestFault::support_without_point:
        return "--support is for the stiffness method about --ref-point or --ref-node";
    case RequestFault::dumps_without_stiffness:
        return "--dumps writes the stiffness method's transformation, and --method geometry "
               "computes none";
    case RequestFault::exact_engine_beyond_dense:
        return "--engine exact takes the interactive program's models only: no --dof-map, "
               "--coordinates, --ref-point or --ref-node";
    case RequestFault::mass_unit_against_units:
        return o.units == "in-lbf-s" ? "--mass-unit kg is not a mass of --units in-lbf-s: give "
                                       "lbm or lbf-s2/in, or leave it out"
                                     : "--mass-unit is not a mass of --units: leave it out (the "
                                       "unit system names the mass unit)";
    }
    return nullptr;
}

} // namespace

// Returns false when neither --list nor --list=FILE appears, so the caller can try the other
// modes. Otherwise the file must be the only other argument. Plain "--list" has '\0' at index 6
// and "--list=" has '='. "--list a" means argc 3, and "--list=a" argc 2. A --list found anywhere
// among other arguments is refused rather than skipped.
bool parse_list_request(int argc, char** argv, std::string& file) {
    int at = 0;
    for (int i = 1; i < argc && !at; ++i)
        if (std::strcmp(argv[i], "--list") == 0 || std::strncmp(argv[i], "--list=", 7) == 0) at = i;
    if (!at) return false;
    const bool joined = argv[at][6] == '=';
    if (!joined && at + 1 >= argc) usage_error("option --list needs a value");
    // The following argument is taken as the file whatever it is, even one that begins with "--".
    file = joined ? argv[at] + 7 : argv[at + 1];
    if (file.empty()) usage_error("option --list needs a value");
    if (argc != (joined ? 2 : 3)) usage_error("--list FILE takes no other argument");
    return true;
}

// Returns false without --compare. The two arguments after it are the reports and may not begin
// with "--". The remaining arguments must be --tolerance, --report or --json, each given at most
// once, as "--opt=value" or "--opt value". Fields not given keep their values in `c`.
bool parse_compare_request(int argc, char** argv, CompareRequest& c) {
    int at = 0;
    for (int i = 1; i < argc && !at; ++i)
        if (std::strcmp(argv[i], "--compare") == 0) at = i;
    if (!at) return false;
    if (at + 2 >= argc || std::strncmp(argv[at + 1], "--", 2) == 0 ||
        std::strncmp(argv[at + 2], "--", 2) == 0)
        usage_error("--compare needs two JSON reports: --compare A.json B.json");
    c.a = argv[at + 1];
    c.b = argv[at + 2];
    std::vector<std::string> seen;
    for (int i = 1; i < argc; ++i) {
        // Skips --compare and its two report names, wherever they sit on the line.
        if (i >= at && i <= at + 2) continue;
        std::string arg = argv[i], value;
        const size_t eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
        } else if (i + 1 < argc && i + 1 != at) {
            value = argv[++i];
        }
        // A stray word such as "x" also ends up here: it took the next argument as its value and
        // is then refused by name.
        if (arg != "--tolerance" && arg != "--report" && arg != "--json")
            usage_error("--compare takes --tolerance, --report and --json only, not " + arg);
        if (std::find(seen.begin(), seen.end(), arg) != seen.end())
            usage_error("option " + arg + " is given twice: give it once");
        seen.push_back(arg);
        if (value.empty()) usage_error("option " + arg + " needs a value");
        if (arg == "--tolerance") {
            char* end = nullptr;
            errno = 0;
            c.tolerance = std::strtod(value.c_str(), &end);
            // *end refuses trailing text such as "1e-6x"; !(t >= 0) refuses negatives and NaN
            // alike, and isfinite refuses infinity.
            if (*end || errno || !(c.tolerance >= 0.0) || !std::isfinite(c.tolerance))
                usage_error("--tolerance expects a number of 0 or more, not '" + value + "'");
        } else if (arg == "--report") {
            c.report = value;
        } else {
            c.json = value;
        }
    }
    return true;
}

// Arguments are taken left to right, each option as "--opt=value" or "--opt value". The first help
// or version flag returns at once, so later arguments go unchecked, though earlier faults have
// already thrown. Combinations of options are judged only after the whole line is read, so the
// order of options never matters to them.
OptionsOutcome parse_options(int argc, char** argv, RunRequest& o) {
    bool have_method = false, have_engine = false;
    std::vector<std::string> seen; // an option given twice is refused: none adds to another
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") return OPTIONS_HELP;
        if (arg == "--help-all") return OPTIONS_HELP_ALL;
        if (arg == "--version") return OPTIONS_VERSION;
        // --verbose takes no value and is not recorded in `seen`, so giving it twice is accepted.
        if (arg == "--verbose") {
            o.verbose = true;
            continue;
        }
        std::string value;
        const size_t eq = arg.find('=');
        // Only an argument starting with "--" is split at '='. The first '=' ends the name, so
        // "--ref-point=1,2,3" keeps its commas in the value.
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
        }
        // Arguments that do not start with "--" are refused, single-dash forms included, apart
        // from -h handled above.
        if (arg.rfind("--", 0) != 0) usage_error("unexpected argument '" + arg + "'");
        if (!is_valued_option(arg)) usage_error("unknown option " + arg);
        // An option is recorded before its value is checked, so "--mass a --mass=b" is refused on
        // the second, whichever form each uses.
        if (std::find(seen.begin(), seen.end(), arg) != seen.end())
            usage_error("option " + arg + " is given twice: give it once" +
                        (arg == "--rotation-node" ? " with its R=Q pairs separated by commas"
                                                  : ""));
        seen.push_back(arg);
        // Without '=' the value is the next argument, taken verbatim even when it begins with
        // "--": "--report --json" sets the report file to "--json".
        if (eq == std::string::npos) {
            if (i + 1 >= argc) usage_error("option " + arg + " needs a value");
            value = argv[++i];
        }
        // Catches "--mass=" and an empty next argument alike.
        if (value.empty()) usage_error("option " + arg + " needs a value");
        if (arg == "--mass")
            o.mass = value;
        else if (arg == "--stiffness")
            o.stiffness = value;
        else if (arg == "--report")
            o.report = value;
        else if (arg == "--json")
            o.json = value;
        else if (arg == "--dumps")
            o.dumps = value;
        else if (arg == "--dof-map")
            o.dof_map = value;
        else if (arg == "--coordinates")
            o.coordinates = value;
        else if (arg == "--support")
            o.support = value;
        else if (arg == "--groups")
            o.groups = value;
        else if (arg == "--vtk")
            o.vtk = value;
        else if (arg == "--rotation-node") {
            // The same scan as parse_label_list: comma-separated items with an empty item after a
            // trailing comma refused. "10=20,11=21" gives {10, 20} and {11, 21}. A pair naming the
            // same node twice, such as "5=5", is refused.
            size_t at = 0;
            while (at <= value.size()) {
                const size_t comma = std::min(value.find(',', at), value.size());
                const std::string pair = value.substr(at, comma - at);
                // The pair's own '=', separate from the one that may have split the option from
                // its value.
                const size_t eq = pair.find('=');
                long long r = 0, q = 0;
                if (eq == std::string::npos || !parse_node(pair.substr(0, eq).c_str(), r) ||
                    !parse_node(pair.substr(eq + 1).c_str(), q) || r == q)
                    usage_error("--rotation-node expects R=Q (node Q's dofs 1-3 are node R's "
                                "rotations), not '" +
                                value + "'");
                o.rotation_nodes.push_back({r, q});
                at = comma + 1;
            }
        } else if (arg == "--modal-grids") {
            if (!parse_label_list(value, o.modal_grids))
                usage_error("--modal-grids expects node labels and ranges such as '900,1001-1020', "
                            "not '" +
                            value + "'");
        } else if (arg == "--ref-point") {
            if (!parse_point(value, o.ref_point))
                usage_error("--ref-point expects three numbers X,Y,Z, not '" + value + "'");
            o.have_ref_point = true;
        } else if (arg == "--ref-node") {
            if (!parse_node(value.c_str(), o.ref_node))
                usage_error("--ref-node expects a node number of 1 or more, not '" + value + "'");
        } else if (arg == "--method") {
            // method_named gives no value for a name it does not know; the value it does give is
            // stored as the method.
            const auto method = method_named(value);
            if (!method)
                usage_error("--method expects stiffness, geometry or both, not '" + value + "'");
            o.method = *method;
            have_method = true;
        } else if (arg == "--engine") {
            if (value != "sparse" && value != "exact" && value != "iterative" && value != "auto")
                usage_error("--engine expects auto, sparse, iterative or exact, not '" + value +
                            "'");
            // "exact" sets the exact engine and leaves the solver automatic, since the chain below
            // maps everything but sparse and iterative to automatic.
            o.exact_engine = value == "exact";
            o.solver = value == "sparse"      ? RunRequest::direct
                       : value == "iterative" ? RunRequest::iterative
                                              : RunRequest::automatic;
            have_engine = true;
        } else if (arg == "--node") {
            if (!parse_node(value.c_str(), o.node))
                usage_error("--node expects a node number of 1 or more, not '" + value + "'");
        } else if (arg == "--units") {
            if (!unit_system_named(value))
                usage_error(std::string("--units expects ") + unit_system_names + ", not '" +
                            value + "'");
            o.units = value;
        } else if (arg == "--mass-unit") {
            // mass_divisor_of gives no value for an unknown unit name; otherwise its divisor and
            // the unit's name are both kept for the report.
            const auto divisor = mass_divisor_of(value);
            if (!divisor)
                usage_error("--mass-unit expects kg, lbm or lbf-s2/in, not '" + value + "'");
            o.mass_divisor = *divisor;
            o.mass_unit = value;
        }
    }
    // The default method is chosen only after every option is read, so it sees --coordinates
    // wherever that option stood.
    if (!have_method) o.method = default_method(o);
    // request_fault judges the combination once the method is settled; only the first fault it
    // finds is reported, and its wording comes from fault_text.
    const char* const fault = fault_text(request_fault(o), o);
    if (fault) usage_error(fault);
    // Checked after the request faults, so their messages come first when both apply.
    if (!o.vtk.empty() && o.coordinates.empty())
        usage_error("--vtk draws the nodes where --coordinates puts them: give --coordinates");
    // Refused whenever --engine was given explicitly and the stiffness method is not used, even
    // "--engine auto", which only names the default.
    if (have_engine && !o.uses_stiffness())
        usage_error("--engine chooses the stiffness method's solver, and --method geometry "
                    "solves nothing");
    return OPTIONS_RUN;
}
