#include "hexconv.h"

int HexDigitValue(std::string_view) { return 0; }
void HexDigitChar(int, std::string &) {}
std::int64_t Pow16(int) { return 0; }
std::int32_t HexStrToInt(std::string_view) { return 0; }
std::string IntToHexStr(std::int64_t, int) { return {}; }
