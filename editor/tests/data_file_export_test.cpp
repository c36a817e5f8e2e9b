// The data-file export of a definition document.
#include "editor/data_file_export.h"
