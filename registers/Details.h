#pragma once
// The detail panel's texts for the selected node, as plain data; the front
// end only copies them into its labels.
#include <string>
#include <vector>

#include "registers/RegisterTree.h"

namespace voltaris {

struct RegisterDetails {
    std::string registerGroup = "---";
    std::string registerName = "---";
    std::string registerAddress = "---";
    std::string eeprom = "---";
    std::string protection = "---";  // filled, but its label stays hidden
    std::string registerValue = "---";
    std::vector<std::string> comments;  // the comment box, line by line
    std::string bitFieldName = "---";
    std::string bitFieldWeight = "---";
    std::string bitFieldReadable = "---";
    std::string bitFieldWritable = "---";
    std::string bitFieldHighestBit = "---";
    std::string bitFieldSize = "---";
    std::string bitFieldValue = "---";
    std::string bitName = "---";
    std::string bitWeight = "---";
    std::string bitReadable = "---";
    std::string bitWritable = "---";
    std::string bitState = "---";
};

// nullptr, the root or a group give "---" everywhere and no comment lines.
RegisterDetails registerDetails(const RegisterNode* selected);

struct DetailRow {
    std::string caption;
    std::string value;
};

// The visible labels top to bottom with their fixed captions (Protection is
// hidden in the panel and left out; the comment box is not a row).
std::vector<DetailRow> detailRows(const RegisterDetails& details);

}  // namespace voltaris
