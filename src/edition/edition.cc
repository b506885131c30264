// The hooks are interfaces only; this unit gives the library its one object.
#include "edition/edition.h"
