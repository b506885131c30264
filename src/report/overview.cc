#include "report/index.h"

namespace report {

Overview index::overview() const { return {}; }

}  // namespace report
