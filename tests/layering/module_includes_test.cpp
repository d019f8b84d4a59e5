// Each module under src/ is one static library and includes only its own headers and the public
// headers of the modules below it. Every library has all of src/ on its include path, so an include
// that goes up or sideways would still compile: this suite reads the sources and fails on one.
//
// The modules are the folders src/CMakeLists.txt adds. What lies below a module is read from its
// link list, not from the order of those add_subdirectory lines: that order is not a strict one,
// since CMake links a library declared further down as readily as one declared before it (the
// distribution module links api, and game_launch links settings and api, both added after those
// two). What the build holds to is the DEPS of each module's tamsel_library(...) calls
// (cmake/tamsel.cmake): the module links exactly those libraries, PUBLIC, and so gets their own
// links in turn. A module is therefore below another when the other reaches it through DEPS,
// directly or through the modules those name; other libraries in DEPS (libcurl, Threads) are no
// modules and are passed over.
//
// A header in a module's subfolder (its linux/ or windows/ side) is that module's own, not one of
// its public headers. The build's generated headers ("music/studio_archive.hpp" from the
// "generated" folder) are named after their module like every other header.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace tamsel::layering {
namespace {

namespace stdfs = std::filesystem;

// CMake text without its comments and bracket arguments: a generated header's text in
// file(CONFIGURE ... CONTENT [[...]]) has "#include" lines of its own, and a comment may name a
// library that is not linked.
std::string cmake_code(std::string_view text) {
    std::string code;
    bool quoted = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (quoted) {
            code += c;
            if (c == '\\' && i + 1 < text.size()) {
                code += text[i + 1];
                i += 2;
                continue;
            }
            if (c == '"') quoted = false;
            ++i;
            continue;
        }
        // "[[", "[=[", ... opens a bracket argument, "#[[" a bracket comment; each ends at the
        // closing bracket with as many "=".
        const std::size_t open = c == '#' ? i + 1 : i;
        if (open < text.size() && text[open] == '[') {
            std::size_t level_end = open + 1;
            while (level_end < text.size() && text[level_end] == '=') ++level_end;
            if (level_end < text.size() && text[level_end] == '[') {
                const std::string close = "]" + std::string(level_end - open - 1, '=') + "]";
                const auto end = text.find(close, level_end + 1);
                i = end == std::string_view::npos ? text.size() : end + close.size();
                code += ' ';
                continue;
            }
        }
        if (c == '#') {
            i = std::min(text.find('\n', i), text.size());
            continue;
        }
        if (c == '"') quoted = true;
        code += c;
        ++i;
    }
    return code;
}

// The folders src/CMakeLists.txt adds, in its order.
std::vector<std::string> modules_in(std::string_view src_cmake) {
    static const std::regex added(R"(\badd_subdirectory\s*\(\s*([A-Za-z0-9_]+)\s*\))");
    const std::string code = cmake_code(src_cmake);
    std::vector<std::string> modules;
    for (auto it = std::sregex_iterator(code.begin(), code.end(), added);
         it != std::sregex_iterator(); ++it) {
        modules.push_back((*it)[1].str());
    }
    return modules;
}

struct Library {
    std::string target;
    std::vector<std::string> links;  // its DEPS
};

// The tamsel_library(<target> SOURCES ... DEPS ...) calls of one module's CMakeLists.txt.
std::vector<Library> libraries_in(std::string_view module_cmake) {
    static const std::regex call(R"(\btamsel_library\s*\(([^)]*)\))");
    const std::string code = cmake_code(module_cmake);
    std::vector<Library> libraries;
    for (auto it = std::sregex_iterator(code.begin(), code.end(), call);
         it != std::sregex_iterator(); ++it) {
        std::istringstream words((*it)[1].str());
        Library library;
        words >> library.target;
        bool in_deps = false;
        for (std::string word; words >> word;) {
            if (word == "DEPS" || word == "SOURCES") {
                in_deps = word == "DEPS";
            } else if (in_deps) {
                library.links.push_back(word);
            }
        }
        libraries.push_back(std::move(library));
    }
    return libraries;
}

// For each module, the modules below it: those its libraries link, and theirs in turn. A module
// that shows up below itself links in a circle.
using Below = std::map<std::string, std::set<std::string>, std::less<>>;

Below modules_below(const std::vector<std::pair<std::string, std::string>>& module_cmakes) {
    std::map<std::string, std::string> module_of_target;
    std::map<std::string, std::vector<Library>> libraries;
    for (const auto& [module, cmake] : module_cmakes) {
        libraries[module] = libraries_in(cmake);
        for (const auto& library : libraries[module]) module_of_target[library.target] = module;
    }
    Below direct;
    for (const auto& [module, own_libraries] : libraries) {
        auto& linked = direct[module];
        for (const auto& library : own_libraries) {
            for (const auto& link : library.links) {
                const auto owner = module_of_target.find(link);
                // A module's libraries linking each other (app's allocators) stay in the module.
                if (owner != module_of_target.end() && owner->second != module) {
                    linked.insert(owner->second);
                }
            }
        }
    }
    Below below;
    for (const auto& [module, linked] : direct) {
        auto& reached = below[module];
        std::vector<std::string> next(linked.begin(), linked.end());
        while (!next.empty()) {
            std::string current = std::move(next.back());
            next.pop_back();
            if (!reached.insert(current).second) continue;
            const auto& further = direct.at(current);
            next.insert(next.end(), further.begin(), further.end());
        }
    }
    return below;
}

enum class Fault {
    NotBelow,      // a module the including one does not depend on
    NoSuchModule,  // a folder of src/ that is no module
    NotPublic,     // a header in another module's subfolder
};

struct WrongInclude {
    Fault fault;
    std::string included_module;
};

struct ModuleInclude {
    std::string module;  // the folder of src/ it names
    std::string rest;    // the header's path within it
};

// The folder and path of an `#include "<folder>/..."` line, or of an `#include <<folder>/...>`
// whose folder is a module: with src/ on every include path, the angle form finds a module's
// header as readily. Other angle includes are the system's and the libraries' headers (<vector>,
// <curl/curl.h>), and a name without a folder is the build's own configuration
// ("build_config.hpp").
std::optional<ModuleInclude> module_include(const std::string& line, const Below& modules) {
    static const std::regex quoted(R"re(^\s*#\s*include\s*"([^"/]+)/([^"]*)")re");
    static const std::regex angled(R"re(^\s*#\s*include\s*<([^>/]+)/([^>]*)>)re");
    std::smatch found;
    const bool module_header =
        std::regex_search(line, found, quoted) ||
        (std::regex_search(line, found, angled) && modules.contains(found[1].str()));
    if (!module_header) return std::nullopt;
    return ModuleInclude{found[1].str(), found[2].str()};
}

// What is wrong with one line of a file of `module`, if anything.
std::optional<WrongInclude> wrong_include(const std::string& module, const std::string& line,
                                          const Below& below) {
    const auto include = module_include(line, below);
    if (!include || include->module == module) return std::nullopt;
    if (!below.contains(include->module)) return WrongInclude{Fault::NoSuchModule, include->module};
    const auto own = below.find(module);
    if (own == below.end() || !own->second.contains(include->module)) {
        return WrongInclude{Fault::NotBelow, include->module};
    }
    if (include->rest.find('/') != std::string::npos) {
        return WrongInclude{Fault::NotPublic, include->module};
    }
    return std::nullopt;
}

std::string described(const std::string& module, const WrongInclude& wrong) {
    switch (wrong.fault) {
        case Fault::NotBelow:
            return module + " includes " + wrong.included_module + ", which is not below it (" +
                   module + " does not depend on " + wrong.included_module + ")";
        case Fault::NoSuchModule:
            return module + " includes from \"" + wrong.included_module +
                   "\", which is no module of src/";
        case Fault::NotPublic:
            return module + " includes a header inside " + wrong.included_module +
                   "'s subfolder, which is none of its public headers";
    }
    return {};
}

struct Layout {
    std::vector<std::string> modules;
    std::vector<std::pair<std::string, std::string>> module_cmakes;
    Below below;
};

Layout layout_of(const stdfs::path& src) {
    Layout layout;
    layout.modules = modules_in(testing::read_file(src / "CMakeLists.txt"));
    for (const auto& module : layout.modules) {
        layout.module_cmakes.emplace_back(module,
                                          testing::read_file(src / module / "CMakeLists.txt"));
    }
    layout.below = modules_below(layout.module_cmakes);
    return layout;
}

bool is_cpp_file(const stdfs::path& path) {
    const auto extension = path.extension();
    return extension == ".cpp" || extension == ".hpp" || extension == ".h";
}

TEST(ModuleLayers, EveryModuleIsALibraryAndNoneIsBelowItself) {
    const auto src = testing::source_path("src");
    if (!stdfs::is_directory(src)) GTEST_SKIP() << "the sources are not here: " << src.string();
    const auto layout = layout_of(src);
    EXPECT_GT(layout.modules.size(), 10U);
    // Every folder of src/ is a module, so none of its files escapes the include check.
    for (const auto& entry : stdfs::directory_iterator(src)) {
        if (!entry.is_directory()) continue;
        const auto folder = entry.path().filename().string();
        EXPECT_NE(std::ranges::find(layout.modules, folder), layout.modules.end())
            << "src/" << folder << " is not added by src/CMakeLists.txt";
    }
    for (const auto& [module, cmake] : layout.module_cmakes) {
        EXPECT_FALSE(libraries_in(cmake).empty())
            << "src/" << module << "/CMakeLists.txt declares no tamsel_library";
        EXPECT_FALSE(layout.below.at(module).contains(module))
            << module << " depends on itself through its DEPS";
    }
    // The bottom module, platform, links no other.
    EXPECT_TRUE(layout.below.at("platform").empty());
}

TEST(ModuleLayers, EveryIncludeIsOfTheModuleItselfOrOneBelowIt) {
    const auto src = testing::source_path("src");
    if (!stdfs::is_directory(src)) GTEST_SKIP() << "the sources are not here: " << src.string();
    const auto layout = layout_of(src);
    std::size_t files = 0;
    std::size_t includes = 0;
    for (const auto& module : layout.modules) {
        std::vector<stdfs::path> paths;
        for (const auto& entry : stdfs::recursive_directory_iterator(src / module)) {
            if (entry.is_regular_file() && is_cpp_file(entry.path())) paths.push_back(entry.path());
        }
        std::ranges::sort(paths);
        for (const auto& path : paths) {
            ++files;
            const auto shown = "src/" + path.lexically_relative(src).generic_string();
            std::istringstream lines(testing::read_file(path));
            std::size_t number = 0;
            for (std::string line; std::getline(lines, line);) {
                ++number;
                if (module_include(line, layout.below)) ++includes;
                if (const auto wrong = wrong_include(module, line, layout.below)) {
                    ADD_FAILURE() << shown << ":" << number << ": " << described(module, *wrong)
                                  << ": " << line;
                }
            }
        }
    }
    EXPECT_GT(files, 200U);
    EXPECT_GT(includes, 500U);
}

// The check itself, on a made-up build: a base, a middle on it, a top on the middle, and a side
// module on the base only.
TEST(ModuleLayers, TheCheckCatchesEachKindOfWrongInclude) {
    const std::string src_cmake =
        "# Modules, lowest first.\n"
        "add_subdirectory(base)\n"
        "add_subdirectory( middle )\n"
        "if(WITHOUT_TOP)\n  return()\nendif()\n"
        "add_subdirectory(top)\n"
        "# add_subdirectory(old)\n"
        "add_subdirectory(side)\n";
    const auto modules = modules_in(src_cmake);
    ASSERT_EQ(modules, (std::vector<std::string>{"base", "middle", "top", "side"}));

    const std::vector<std::pair<std::string, std::string>> cmakes = {
        {"base", "tamsel_library(tamsel_base SOURCES ${sources} DEPS Threads::Threads)\n"},
        {"middle",
         "file(CONFIGURE OUTPUT x.hpp CONTENT [[\n#include \"top/a.hpp\"\n"
         "tamsel_library(tamsel_fake DEPS tamsel_top)\n]])\n"
         "tamsel_library(tamsel_middle SOURCES ${sources} DEPS tamsel_base PkgConfig::CURL)\n"},
        {"top",
         "# Not linked: tamsel_library(tamsel_x DEPS tamsel_side)\n"
         "tamsel_library(tamsel_top_helpers SOURCES helpers.cpp DEPS tamsel_middle)\n"
         "tamsel_library(tamsel_top SOURCES ${sources}\n"
         "  DEPS tamsel_top_helpers\n    tamsel_base)\n"},
        {"side", "tamsel_library(tamsel_side DEPS tamsel_base SOURCES ${sources})\n"},
    };
    const auto below = modules_below(cmakes);
    EXPECT_EQ(below.at("base"), (std::set<std::string>{}));
    EXPECT_EQ(below.at("middle"), (std::set<std::string>{"base"}));
    EXPECT_EQ(below.at("top"), (std::set<std::string>{"middle", "base"}));
    EXPECT_EQ(below.at("side"), (std::set<std::string>{"base"}));

    struct Case {
        std::string module;
        std::string line;
        std::optional<Fault> fault;
    };
    const Case cases[] = {
        {"top", "#include \"top/own.hpp\"", std::nullopt},
        {"top", "#include \"middle/m.hpp\"", std::nullopt},
        {"top", "#include \"base/b.hpp\"  // through middle", std::nullopt},
        {"base", "#include \"base/linux/own_side.hpp\"", std::nullopt},
        {"middle", "#include \"middle/generated_config.hpp\"", std::nullopt},
        {"top", "#include \"build_config.hpp\"", std::nullopt},
        {"top", "#include <nowhere/lib.h>", std::nullopt},
        {"middle", "// #include \"top/t.hpp\" was here", std::nullopt},
        {"middle", "#include \"top/t.hpp\"", Fault::NotBelow},
        {"middle", "  #  include \"top/t.hpp\"", Fault::NotBelow},
        {"base", "#include \"middle/m.hpp\"", Fault::NotBelow},
        {"side", "#include \"middle/m.hpp\"", Fault::NotBelow},
        {"top", "#include \"side/s.hpp\"", Fault::NotBelow},
        {"top", "#include \"nowhere/n.hpp\"", Fault::NoSuchModule},
        {"base", "#include \"old/o.hpp\"", Fault::NoSuchModule},
        {"top", "#include \"base/linux/b_side.hpp\"", Fault::NotPublic},
        // The angle form of a module's header is read alike; other angle includes are not.
        {"top", "#include <middle/m.hpp>", std::nullopt},
        {"top", "#include <vector>", std::nullopt},
        {"top", "#include <old/o.hpp>", std::nullopt},
        {"base", "#include <middle/m.hpp>", Fault::NotBelow},
        {"middle", " # include <top/t.hpp>  // a wrong way up", Fault::NotBelow},
        {"side", "#include <middle/m.hpp>", Fault::NotBelow},
        {"top", "#include <base/linux/b_side.hpp>", Fault::NotPublic},
    };
    for (const auto& c : cases) {
        const auto wrong = wrong_include(c.module, c.line, below);
        EXPECT_EQ(wrong ? std::optional<Fault>(wrong->fault) : std::optional<Fault>(), c.fault)
            << c.module << ": " << c.line;
    }
    // The report names both modules.
    const auto upward = wrong_include("base", "#include \"middle/m.hpp\"", below);
    ASSERT_TRUE(upward);
    EXPECT_EQ(upward->included_module, "middle");
    EXPECT_EQ(described("base", *upward),
              "base includes middle, which is not below it (base does not depend on middle)");

    // Modules that link in a circle are each below themselves, which the first case reports.
    const auto circle = modules_below({{"a", "tamsel_library(tamsel_a DEPS tamsel_b)"},
                                       {"b", "tamsel_library(tamsel_b DEPS tamsel_a)"}});
    EXPECT_TRUE(circle.at("a").contains("a"));
    EXPECT_TRUE(circle.at("b").contains("b"));
}

}  // namespace
}  // namespace tamsel::layering
