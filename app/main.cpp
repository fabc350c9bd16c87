#include "app/ZBRApp.h"

wxIMPLEMENT_APP(ZBRApp);
