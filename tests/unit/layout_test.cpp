// The module graph of the sources, as the README's Layout section draws it: which module may
// include which, and that only a program's driver ends the process.
#include "support/run_program.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each module and the modules it may use (besides itself and the standard library).
const std::map<std::string, std::set<std::string>> may_use = {
    {"model", {}},
    {"platform", {}},
    {"reduction", {"model"}},
    {"report", {"model", "platform"}},
    {"input", {"model", "platform", "report"}},
    {"control", {"model", "platform", "input", "reduction", "report"}},
    {"formats", {"model", "input"}},
    {"engines", {"model", "reduction", "report"}},
    {"analysis", {"model", "input", "report", "formats", "engines"}},
    {"results", {"model", "report", "engines", "analysis"}},
    {"cli", {"model", "platform", "analysis"}},
    {"batch", {"model", "platform", "formats", "engines", "analysis", "results", "cli"}},
    // The Python module fills its request from its own arguments: no command line.
    {"python", {"model", "platform", "formats", "engines", "analysis", "results"}},
    {"distributed", {"model", "platform", "formats", "engines", "analysis", "results", "cli"}},
};

// MPI and the distributed solver stay in the module built only where they are installed.
bool includes_mpi(const std::string& line) {
    const size_t hash = line.find_first_not_of(" \t");
    if (hash == std::string::npos || line[hash] != '#' ||
        line.find("include", hash) == std::string::npos)
        return false;
    return line.find("<mpi.h>") != std::string::npos || line.find("mumps") != std::string::npos;
}

// Each external library's headers and the places that may include them: a library is wrapped
// in one place, so that a change of it is a change of that place. Eigen stays out of headers.
struct ExternalHeader {
    const char* prefix;               // what the include names: "<Eigen/" ...
    std::vector<std::string> allowed; // module/file, or module/ for any file of a module
};
const std::vector<ExternalHeader> external_headers = {
    {"<cholmod.h>", {"engines/cholmod.cpp"}},
    {"<SuiteSparse_config.h>", {"engines/cholmod_memory.cpp"}},
    {"<RBio.h>", {"formats/rutherford_boeing.cpp"}},
    {"<Eigen/", {"analysis/*.cpp", "engines/*.cpp"}},
    {"<nlohmann/", {"results/", "distributed/"}},
    {"<pybind11/", {"python/"}},
    {"<petsc",
     {"engines/petsc_condense.cpp", "engines/petsc_common.h", "engines/petsc_common.cpp",
      "distributed/petsc_solver.cpp"}},
};

// Whether `where` (module/file) is one of the places `allowed` names.
bool allowed_at(const std::vector<std::string>& allowed, const std::string& where) {
    const std::string ext = where.substr(where.rfind('.'));
    for (const std::string& a : allowed) {
        if (a == where) return true;
        if (a.back() == '/' && where.rfind(a, 0) == 0) return true;
        if (a.size() > 6 && a.compare(a.size() - 6, 6, "/*.cpp") == 0 && ext == ".cpp" &&
            where.rfind(a.substr(0, a.size() - 5), 0) == 0)
            return true;
    }
    return false;
}

// The files that may end the process: the programs' drivers, and the Python module's child
// process, which ends itself once it has sent its answer.
bool is_driver(const std::string& module, const std::string& file) {
    return module == "control" ||
           ((module == "batch" || module == "distributed") && file == "main.cpp") ||
           (module == "python" && file == "child_run.cpp");
}

// The module a line includes from ("model" for #include "model/store.h"), or "".
std::string included_module(const std::string& line) {
    const size_t hash = line.find_first_not_of(" \t");
    if (hash == std::string::npos || line[hash] != '#') return "";
    const size_t quote = line.find('"', hash);
    const size_t slash = line.find('/', quote);
    if (line.find("include", hash) > quote || quote == std::string::npos ||
        slash == std::string::npos)
        return "";
    return line.substr(quote + 1, slash - quote - 1);
}

// Whether code calls one of the functions that end the process.
bool calls_an_end(const std::string& code) {
    for (const char* name :
         {"exit", "_exit", "_Exit", "quick_exit", "abort", "error_stop", "end_run"}) {
        const std::string call = std::string(name) + "(";
        for (size_t at = code.find(call); at != std::string::npos; at = code.find(call, at + 1)) {
            const char before = at ? code[at - 1] : ' ';
            if (!std::isalnum(static_cast<unsigned char>(before)) && before != '_') return true;
        }
    }
    return false;
}

TEST(Layout, ModulesUseOnlyWhatTheLayoutAllows) {
    const fs::path src = source_path("src");
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file()) continue;
        const std::string ext = entry.path().extension().string();
        if (ext != ".h" && ext != ".cpp" && ext != ".inc") continue;
        const std::string module = fs::relative(entry.path(), src).begin()->string();
        const std::string file = entry.path().filename().string();
        ASSERT_TRUE(may_use.count(module)) << "a module the layout does not name: " << module;
        ++files;
        const std::string text = read_file(entry.path().string());
        // Every file opens with a comment that says what it holds.
        EXPECT_EQ(text.rfind("//", 0), 0u)
            << module << "/" << file << " does not open with a comment";
        size_t line_start = 0;
        for (int line = 1; line_start < text.size(); ++line) {
            size_t end = text.find('\n', line_start);
            if (end == std::string::npos) end = text.size();
            const std::string l = text.substr(line_start, end - line_start);
            line_start = end + 1;
            const std::string used = included_module(l);
            if (!used.empty()) {
                EXPECT_TRUE(used == module || may_use.at(module).count(used))
                    << module << "/" << file << ":" << line << " uses " << used;
            }
            if (l.rfind("#include <", 0) == 0)
                for (const ExternalHeader& h : external_headers)
                    if (l.find(h.prefix) != std::string::npos &&
                        !allowed_at(h.allowed, module + "/" + file))
                        ADD_FAILURE() << module << "/" << file << ":" << line << " includes " << l
                                      << ", which belongs elsewhere";
            if (module != "distributed" && includes_mpi(l))
                ADD_FAILURE() << module << "/" << file << ":" << line << " includes MPI: " << l;
            const std::string code = l.substr(0, l.find("//"));
            if (!is_driver(module, file) && calls_an_end(code))
                ADD_FAILURE() << module << "/" << file << ":" << line << " ends the process: " << l;
        }
    }
    EXPECT_GT(files, 0) << "no sources found under " << src;
}

} // namespace
