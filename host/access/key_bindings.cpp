/*
 * A hash map finds the key of an id and a list keeps the ids in order of use. Each map entry holds
 * the iterator of its own list node, so the two must change together.
 */
#include "host/access/key_bindings.hpp"

namespace kx {

const std::string* KeyBindings::keyOf(const std::string& id) const {
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : &it->second.pub;
}

bool KeyBindings::bind(const std::string& id, const std::string& pub,
                       const std::function<bool(const std::string&)>& mustKeep) {
  if (auto it = byId_.find(id); it != byId_.end()) {
    // Relinks the node without copying it, so the stored iterator stays valid.
    useOrder_.splice(useOrder_.end(), useOrder_, it->second.use);
    return true;
  }
  if (full()) {
    auto victim = useOrder_.begin();
    while (victim != useOrder_.end() && mustKeep && mustKeep(*victim)) ++victim;
    if (victim == useOrder_.end()) return false;
    byId_.erase(*victim);
    useOrder_.erase(victim);
  }
  auto use = useOrder_.insert(useOrder_.end(), id);
  byId_.emplace(id, Binding{pub, use});
  return true;
}

}  // namespace kx
