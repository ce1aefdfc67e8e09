#pragma once
// Text from the core is 8-bit: UTF-8 where it is valid, else Latin-1 (files
// written by older tools).
#include <QString>
#include <string>

namespace voltaris {

QString qs(const std::string& s);

}  // namespace voltaris
