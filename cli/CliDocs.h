#pragma once
// What voltaris-cli's man page and completions say beyond its CLI::App: the
// page's prose and files, and the table of which options take a port, a rate,
// channel or threshold names, a recording or a configuration file.
#include "cli/Docs.h"

namespace voltaris::cli {

const ProgramDocs& cliDocs();

}  // namespace voltaris::cli
