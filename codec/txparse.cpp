#include "txparse.h"

std::vector<unsigned char> TxBuf(256, 0);
std::size_t TxCount = 0;

void ParseHexLine(std::string_view) { TxCount = 0; }
void ParseEscapedLine(std::string_view) { TxCount = 0; }
