// Connection, state report and control-line handlers.
#include "Unit1.h"
#include "ui_Unit1.h"

#include "CPDrv.h"

void TForm1::btCOMonClick() {}
void TForm1::btCOMoffClick() {}
void TForm1::btTekClick() {}
void TForm1::cbDTRdChange() {}
void TForm1::cbRTSdChange() {}
void TForm1::btDTRClick() {}
void TForm1::btRTSClick() {}
