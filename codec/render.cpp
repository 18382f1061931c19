#include "render.h"

std::string RenderByteHex(unsigned char, bool) { return {}; }
std::string RenderByteChar(unsigned char, bool) { return {}; }
void appendRenderedHex(std::string &, std::string_view, bool) {}
void appendRenderedChar(std::string &, std::string_view, bool) {}
std::string EchoLine(std::string_view body) { return "> " + std::string(body) + " < "; }
