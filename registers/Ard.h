#pragma once
// The register description (ARD) file: reads it into the register tree with
// its records. Problems go to a message sink, one message box each; the load
// goes on after every one of them except a missing directory.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "registers/RegisterTree.h"

namespace voltaris {

class IniFile;

using MessageSink = std::function<void(const std::string&)>;

struct RegisterModel {
    std::string chipName = "UNDEFINED";
    std::int32_t stsVoltage = 3600;
    RegisterTree tree;
    // Chart threshold voltages by series index; 11..19 are used.
    std::array<double, 30> thresholdLevels{};

    RegisterNode* rootNode() { return tree.root(); }
};

// "QVKIT6200.ard" for 'U' (0x55), "QVKIT6202.ard" for 'e' (0x65), "" otherwise.
std::string ardFileName(std::uint8_t hardwareType);

// Rebuilds the tree and all records from the file. An empty path stands for a
// working directory that could not be determined: "ARD-File not found !" and
// an empty tree. A missing or unreadable file reads as empty.
void loadArdFile(RegisterModel& model, const std::filesystem::path& path, const MessageSink& message);
// The same from text already in memory.
void loadArdText(RegisterModel& model, const std::string& text, const MessageSink& message);
void loadArd(RegisterModel& model, const IniFile& ini, const MessageSink& message);

// Loads directory / ardFileName(type) for a known kit; for any other type the
// tree holds only the root "No configuration found" and chipName is kept.
void rebuildRegisterTree(RegisterModel& model, std::uint8_t hardwareType, const std::filesystem::path& directory,
                         const MessageSink& message);

}  // namespace voltaris
