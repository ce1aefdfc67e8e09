#pragma once
// Each command's functions, as Table.cpp lists them: addXOptions binds the
// command's options to its file's own variables, checkX runs after the parse
// and before the kit is looked for, runX does the work.
#include <CLI/CLI.hpp>
#include <optional>

#include "cli/commands/Command.h"

namespace voltaris::cli {

// Kit.cpp
void addInfoOptions(CLI::App& cmd);
int runInfo(Session& session);
void addStatusOptions(CLI::App& cmd);
int runStatus(Session& session);
void addListOptions(CLI::App& cmd);
int runList(Session& session);
void addWatchOptions(CLI::App& cmd);
int runWatch(Session& session);

// Measure.cpp
void addMeasureOptions(CLI::App& cmd);
std::optional<int> checkMeasure();
int runMeasure(Session& session);

// Registers.cpp
void addTreeOptions(CLI::App& cmd);
std::optional<int> checkTree();
int runTree(Session& session);
void addReadOptions(CLI::App& cmd);
std::optional<int> checkRead();
int runRead(Session& session);
void addWriteOptions(CLI::App& cmd);
std::optional<int> checkWrite();
int runWrite(Session& session);
void addCheckOptions(CLI::App& cmd);
std::optional<int> checkCheck();
int runCheck(Session& session);
void addDiffOptions(CLI::App& cmd);
std::optional<int> checkDiff();
int runDiff(Session& session);

// Recording.cpp
void addStatsOptions(CLI::App& cmd);
std::optional<int> checkStats();
int runStats(Session& session);
void addExportOptions(CLI::App& cmd);
std::optional<int> checkExport();
int runExport(Session& session);
void addShowOptions(CLI::App& cmd);
int runShow(Session& session);
void addRecoverOptions(CLI::App& cmd);
int runRecover(Session& session);

// Analysis.cpp
void addCrossingsOptions(CLI::App& cmd);
std::optional<int> checkCrossings();
int runCrossings(Session& session);
void addMeasuresOptions(CLI::App& cmd);
std::optional<int> checkMeasures();
int runMeasures(Session& session);

}  // namespace voltaris::cli
