#include "report/index.h"

namespace report {

const std::vector<Finding>& index::findings() const {
  if (!fs_) fs_.emplace();
  return *fs_;
}

}  // namespace report
