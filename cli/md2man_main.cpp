// voltaris-md2man: a man page from parts of the project's Markdown pages, at
// build time (pandoc would do it, at some hundred megabytes in every CI run).
//   voltaris-md2man OUT NAME SECTION VERSION SUMMARY TITLE=FILE[#HEADING]... [--see-also PAGE,...]
#include <fstream>
#include <iostream>
#include <sstream>

#include "cli/Docs.h"

int main(int argc, char** argv) {
    using namespace voltaris::cli;
    if (argc < 7) {
        std::cerr << "usage: voltaris-md2man OUT NAME SECTION VERSION SUMMARY TITLE=FILE[#HEADING]... "
                     "[--see-also PAGE,...]\n";
        return 64;
    }
    std::string page = manHeader(argv[2], argv[3], argv[5], argv[4]);
    try {
        for (int i = 6; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--see-also" && i + 1 < argc) {
                page += ".SH SEE ALSO\n" + roffEscape(argv[++i]) + "\n";
                continue;
            }
            const auto eq = arg.find('=');
            if (eq == std::string::npos) throw std::runtime_error("not TITLE=FILE: " + arg);
            const auto hash = arg.find('#', eq);
            const std::string file = arg.substr(eq + 1, hash == std::string::npos ? std::string::npos : hash - eq - 1);
            std::ifstream in(file);
            if (!in) throw std::runtime_error("cannot read " + file);
            std::stringstream text;
            text << in.rdbuf();
            page += markdownToMan(text.str(), arg.substr(0, eq), hash == std::string::npos ? "" : arg.substr(hash + 1));
        }
    } catch (const std::exception& e) {
        std::cerr << "voltaris-md2man: " << e.what() << '\n';
        return 1;
    }
    std::ofstream out(argv[1]);
    out << page;
    return out.flush() ? 0 : 1;
}
