#include "Doc.h"

// Filled in with the lookup command.
void Doc::QueryCdInfo() {}
