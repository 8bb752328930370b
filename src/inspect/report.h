// What `info` shows of a container: aligned text or JSON.
#pragma once

#include <string>

#include "inspect/reader.h"

namespace inspect {

// The name shown for a PARAM.SFO data format ("utf8", "int32", ...).
std::string SfoFormatName(uint16_t format);

std::string InfoText(const Container& c, const std::string& path);

// How a one-disc container's special data was found (SpecialRule), for
// info and verify.
std::string SpecialRuleText(const Container& c);
std::string InfoJson(const Container& c, const std::string& path);
// The JSON of a file that could not be read.
std::string InfoJsonProblem(const std::string& path, const std::string& problem);

}  // namespace inspect
