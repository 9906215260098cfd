#pragma once

#include <pugixml.hpp>

// Whether any element below `root` sits more than `limit` element levels deep. Walked without
// recursion, so a hostile document of any depth costs no stack; stops at the first one too deep.
// Callers link pugixml themselves.
inline bool Xml_NestsDeeperThan(const pugi::xml_node& root, int limit) {
  int depth = 0;
  pugi::xml_node node = root.first_child();
  while (node) {
    if (node.type() == pugi::node_element && depth + 1 > limit) return true;
    if (node.first_child()) {
      node = node.first_child();
      ++depth;
      continue;
    }
    while (node && !node.next_sibling()) {
      node = node.parent();
      --depth;
      if (node == root) return false;
    }
    if (node) node = node.next_sibling();
  }
  return false;
}
