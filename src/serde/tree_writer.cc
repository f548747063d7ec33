/*
 * Builds the tree with two stacks that move together: a finished container leaves both before
 * put() files it in its parent or makes it the root.
 */
#include "serde/tree_writer.h"

namespace zr::serde {

void TreeWriter::open(doc::Node container) {
  open_.push_back(std::move(container));
  keys_.emplace_back();
}

void TreeWriter::close() {
  doc::Node done = std::move(open_.back());
  open_.pop_back();
  keys_.pop_back();
  put(std::move(done));
}

void TreeWriter::put(doc::Node n) {
  if (open_.empty()) {
    root_ = std::move(n);
    return;
  }
  doc::Node& top = open_.back();
  if (top.kind == doc::Kind::Map) top.add(keys_.back(), std::move(n));
  else top.push(std::move(n));
}

}  // namespace zr::serde
