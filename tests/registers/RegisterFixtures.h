#pragma once
// Small helpers shared by the register-model tests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "registers/Ard.h"
#include "registers/RuleCheck.h"

namespace voltaris::regtest {

using voltaris::test::TempDir;

struct LogLine {
    std::string text;
    LogColour colour;
    bool operator==(const LogLine&) const = default;
};

inline void PrintTo(const LogLine& l, std::ostream* os) { *os << colourName(l.colour) << ": " << l.text; }

struct LogRecorder {
    std::vector<LogLine> lines;
    LogSink sink() {
        return [this](const std::string& text, LogColour colour) { lines.push_back({text, colour}); };
    }
    std::vector<std::string> texts(LogColour colour) const {
        std::vector<std::string> out;
        for (const auto& l : lines)
            if (l.colour == colour) out.push_back(l.text);
        return out;
    }
};

// The model after loading ARD text, with the messages the load showed.
struct Loaded {
    RegisterModel model;
    std::vector<std::string> messages;

    MessageSink sink() {
        return [this](const std::string& m) { messages.push_back(m); };
    }
    explicit Loaded(const std::string& text = "") {
        if (!text.empty()) load(text);
    }
    void load(const std::string& text) { loadArdText(model, text, sink()); }

    RegisterNode& node(const std::string& captionStart) {
        RegisterNode* n = model.tree.walk([&](RegisterNode& x) { return x.caption.rfind(captionStart, 0) == 0; });
        if (!n) throw std::runtime_error("no node " + captionStart);
        return *n;
    }
};

// The tree as the front end would show it: indent per level, caption, image.
inline std::vector<std::string> outline(const RegisterTree& tree) {
    std::vector<std::string> out;
    for (const auto* n : tree.nodes())
        out.push_back(std::string(static_cast<std::size_t>(n->level) * 2, ' ') + n->caption + " #" +
                      std::to_string(n->imageIndex));
    return out;
}

// Register 0x41 of the detail-panel and spreading examples: a 4-bit field
// with symbolic values over bits 7..4 and a single bit 0.
inline const char* const kModeRegisterArd = R"([Global]
Chip=QV6200
StsVoltage=3300
RegisterGroupCount=1
RegisterGroupName1=Options

[0x41]
RegisterGroup=1
RegisterName=reg_mode
RegisterAttributeEeprom=True
RegisterComment1=first line
RegisterComment3=third line

[0x41 Bit7:4]
FieldName=speed
Writable=True
SymValues=True
SymValue3=fast
SymValue5=medium

[0x41 Bit0]
BitName=enable
SymValues=True
SymValue0=off
SymValue1=on
)";

}  // namespace voltaris::regtest
