// SPDX-License-Identifier: GPL-3.0-or-later
// The generated form class Ui::TForm1, for code outside ui/ (the window tests): a test that
// included ui_Unit1.h itself would make AUTOUIC look for Unit1.ui beside the test.
#pragma once

#include "ui_Unit1.h"
