// Where remembered apps meet the Drop Queue, which is built later. Until then it holds
// nothing for anyone.
#include "apps/app_known.hpp"

namespace kx {

bool queueHoldsItemForL(const Host&, const std::string&) { return false; }

}  // namespace kx
