#pragma once
// The configuration rule check over the register tree. Levels: 0 none,
// 1 WARNING, 2 ERROR, 3 FATAL.
#include <cstdint>
#include <functional>
#include <string>

#include "base/Host.h"
#include "registers/RegisterTree.h"

namespace voltaris {

using LogSink = std::function<void(const std::string&, LogColour)>;

// The value of the first bitfield / single bit of that name in tree order;
// -1 and a fuchsia "not found in ARD-File" line when there is none.
int bitFieldLookup(const RegisterTree& tree, const std::string& name, const LogSink& log);
int bitLookup(const RegisterTree& tree, const std::string& name, const LogSink& log);

// Rule set A for hardware type 0x55, B for 0x65; anything else checks
// nothing. Logs each violated rule in red and returns the worst level, which
// the caller stores in AppState::ruleCheckLevel.
int runRuleCheck(const RegisterTree& tree, std::uint8_t hardwareType, const LogSink& log);

}  // namespace voltaris
