// Starts the toolkit once for all main-window tests.
#include "support/GuiTestMain.h"

int main(int argc, char** argv) { return zelbrin::test::RunGuiTests(argc, argv); }
