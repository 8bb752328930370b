// What the front end says beyond its failure messages: the help of
// --help, and the hints on standard error that follow a refused command
// line.
#pragma once

#include <cstddef>
#include <string>

namespace front {

// The full help, for standard output.
std::string Help(const char* program);

// For a wrong argument count (given: the arguments after the program
// name): what a run of that many discs takes, e.g.
//   "12 arguments for 3 discs? 3 discs take 14: main title, 3 titles, ..."
std::string CountHint(int given);

// For "--single" with a wrong count (given: the arguments after it).
std::string SingleCountHint(int given);

// For a refused game code: the accepted form, and the code meant when the
// given one is it in another spelling ("slus90101", "SLUS-90101",
// "SLUS_901.01" as SYSTEM.CNF names it).
std::string GameCodeHint(const std::string& code);

// The code that code spells in another way, or "" when there is none.
std::string MeantGameCode(const std::string& code);

// For a compression level that is not 1 to 9.
std::string LevelHint();

// For a title too long: which one (what), its length and its field's.
std::string TitleHint(const std::string& what, size_t length, size_t at_most);

}  // namespace front
