// The dynamic symbol table of the built library is the host interface: the
// fifteen C functions and the driver's default constructor, nothing missing
// and nothing more (a stray export is a name a host may start to rely on, or
// one that clashes with a symbol of the host's own).
#include <gtest/gtest.h>

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace {

const std::set<std::string> CFunctions = {
    "QueryDriverVersion",     "QueryQtVersion",     "SetComInfo",       "FlashLocalRegister",
    "RegistCallBackFuncIntf", "QueryFinishFlag",    "ComCommunication", "DataCom",
    "PLCAddressChangeIntef",  "ReCreatReadVarList", "AddListReadVar",   "AddListWriteVar",
    "AddListOnceReadVar",     "GetRegisterData",    "SetRegisterData"};

// Vantrell::Vantrell(): the complete-object constructor a host calls, and the
// base-object variant the compiler emits beside it (both demangle alike).
const std::string Constructor = "_ZN8VantrellC1Ev";
const std::string BaseConstructor = "_ZN8VantrellC2Ev";

struct Symbol {
    std::string name;
    char type;
};

// Defined symbols of a shared library's dynamic table, as nm reads them.
std::vector<Symbol> DynamicSymbols(const std::string &library)
{
    const std::string command =
        std::string(VANTRELL_NM) + " -D --defined-only --format=posix '" + library + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        ADD_FAILURE() << "cannot run " << command;
    std::vector<Symbol> symbols;
    std::string output;
    char line[4096];
    while (pipe && std::fgets(line, sizeof line, pipe.get())) {
        output += line;
        std::istringstream fields(line);
        Symbol symbol{std::string(), '?'};
        std::string type;
        if (fields >> symbol.name >> type && type.size() == 1) {
            symbol.type = type[0];
            symbols.push_back(symbol);
        }
    }
    const int status = pclose(pipe.release());
    EXPECT_EQ(status, 0) << command << ":\n" << output;
    return symbols;
}

std::string Demangled(const std::string &name)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> text(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
    return status == 0 ? name + " (" + text.get() + ")" : name;
}

struct ExportCheck {
    std::set<std::string> missing;
    std::set<std::string> unexpected;
    std::set<std::string> notFunctions; // expected names that are not code
};

ExportCheck CheckExports(const std::string &library)
{
    ExportCheck check;
    check.missing = CFunctions;
    check.missing.insert(Constructor);
    for (const Symbol &symbol : DynamicSymbols(library)) {
        const bool expected = CFunctions.count(symbol.name) != 0 || symbol.name == Constructor ||
                              symbol.name == BaseConstructor;
        if (!expected) {
            check.unexpected.insert(Demangled(symbol.name));
            continue;
        }
        check.missing.erase(symbol.name);
        if (symbol.type != 'T')
            check.notFunctions.insert(symbol.name + " type " + symbol.type);
    }
    return check;
}

std::string Listed(const std::set<std::string> &names)
{
    std::string text;
    for (const std::string &name : names)
        text += "\n  " + name;
    return text;
}

TEST(ExportedSymbols, LibraryExportsExactlyTheInterface)
{
    const ExportCheck check = CheckExports(VANTRELL_LIBRARY_PATH);
    EXPECT_TRUE(check.missing.empty()) << "missing exports:" << Listed(check.missing);
    EXPECT_TRUE(check.unexpected.empty()) << "unexpected exports:" << Listed(check.unexpected);
    EXPECT_TRUE(check.notFunctions.empty())
        << "exports that are not functions:" << Listed(check.notFunctions);
}

// The check itself, on a library that lacks one export and has two too many:
// it must name exactly those.
TEST(ExportedSymbols, CheckNamesMissingAndStrayExports)
{
    const ExportCheck check = CheckExports(VANTRELL_DECOY_PATH);
    EXPECT_EQ(check.missing, std::set<std::string>({"SetRegisterData"}));
    EXPECT_EQ(check.unexpected,
              std::set<std::string>({"StrayHelper", "_Z14StrayCppHelperi (StrayCppHelper(int))"}));
    EXPECT_TRUE(check.notFunctions.empty()) << Listed(check.notFunctions);
}

} // namespace
