// The shell's folders read one way. shell.h and shell.cpp at the top wire the
// features to the host's hook table; the feature folders sit in a fixed
// order below them; the shared state (shell_state) and the options it holds
// are at the bottom and include no feature folder. Every #include of a shell/
// header in shell/ is read from the source tree and checked against that
// order, and the units (a header with its source) must not include each other
// round a circle, so an arrow that runs back up fails here with its file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Lower ranks sit lower. A unit may include units of its own folder and of
// folders of a lower rank; folders of one rank know nothing of each other.
const std::map<std::string, int> kRanks = {
    {"options", 0},   // shell/options.*: the [Game] settings record
    {"state", 1},     // shell/shell_state.*: what the feature folders share
    {"draw", 2},      {"crt", 2},     {"sound", 2}, {"update", 2},
    {"launcher", 3},  {"plugins", 3},
    {"restore", 4},
    {"menu", 5},
    {"shell", 6},     // shell/shell.*: the hook table, the top
};

// "shell/menu/menu_draw.h" -> "menu"; "shell/shell_state.h" -> "state".
std::string component_of(const std::string& path) {
    const std::string rest = path.substr(std::string("shell/").size());
    const size_t slash = rest.find('/');
    if (slash != std::string::npos) return rest.substr(0, slash);
    const std::string stem = rest.substr(0, rest.find('.'));
    return stem == "shell_state" ? "state" : stem;
}

// "shell/menu/menu_draw.cpp" -> "shell/menu/menu_draw".
std::string unit_of(const std::string& path) { return path.substr(0, path.rfind('.')); }

struct Include {
    std::string from;  // shell/... of the including file
    std::string to;    // shell/... as written
};

std::vector<Include> shell_includes() {
    const fs::path root = fs::path(CYC_SOURCE_DIR);
    std::vector<Include> out;
    for (const auto& entry : fs::recursive_directory_iterator(root / "shell")) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
        const std::string from = fs::relative(entry.path(), root).generic_string();
        std::ifstream in(entry.path());
        std::string line;
        const std::string mark = "#include \"shell/";
        while (std::getline(in, line)) {
            if (line.rfind(mark, 0) != 0) continue;
            const size_t end = line.find('"', mark.size());
            out.push_back({from, line.substr(mark.size() - 6, end - (mark.size() - 6))});
        }
    }
    return out;
}

TEST(ShellLayers, NoArrowRunsBackUp) {
    const std::vector<Include> includes = shell_includes();
    ASSERT_GT(includes.size(), 40u) << "the shell's sources were not found under " << CYC_SOURCE_DIR;
    for (const Include& inc : includes) {
        const std::string from = component_of(inc.from), to = component_of(inc.to);
        ASSERT_TRUE(kRanks.count(from)) << inc.from << ": a folder or unit this order does not list yet";
        ASSERT_TRUE(kRanks.count(to)) << inc.to << ": a folder or unit this order does not list yet";
        if (from == to) continue;
        EXPECT_LT(kRanks.at(to), kRanks.at(from)) << inc.from << " includes " << inc.to;
    }
}

TEST(ShellLayers, NoUnitsIncludeEachOtherRoundACircle) {
    std::map<std::string, std::set<std::string>> edges;
    for (const Include& inc : shell_includes())
        if (unit_of(inc.from) != unit_of(inc.to)) edges[unit_of(inc.from)].insert(unit_of(inc.to));
    // Depth-first search; a unit met again while still on the path closes a circle.
    std::map<std::string, int> mark;  // 1 on the path, 2 done
    std::vector<std::string> path;
    std::string circle;
    auto visit = [&](auto&& self, const std::string& unit) -> void {
        mark[unit] = 1;
        path.push_back(unit);
        for (const std::string& next : edges[unit]) {
            if (!circle.empty()) break;
            if (mark[next] == 1) {
                for (size_t i = 0; i < path.size(); ++i)
                    if (path[i] == next || !circle.empty()) circle += path[i] + " -> ";
                circle += next;
            } else if (mark[next] == 0) {
                self(self, next);
            }
        }
        path.pop_back();
        mark[unit] = 2;
    };
    for (const auto& [unit, targets] : edges)
        if (mark[unit] == 0 && circle.empty()) visit(visit, unit);
    EXPECT_EQ(circle, "");
}

}  // namespace
