// Starts the toolkit once for the keyring tests (the open dialog is among
// them), with an installed configuration holding the remembered-password
// key. with_keyring.sh runs this binary inside its private session.
#include "support/GuiTestMain.h"

#include <cstdlib>

int main(int argc, char** argv)
{
    return zelbrin::test::RunGuiTests(argc, argv, [](const zelbrin::test::TempDir& home) {
        zelbrin::test::WriteFile(home / "zelbrin.conf", "remembered_password_key = Tq4#pLm9vX2wz\n");
        setenv("ZELBRIN_CONFIG", (home / "zelbrin.conf").c_str(), 1);
    });
}
