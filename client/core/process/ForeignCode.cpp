/*
 * Keeps one process-wide atomic count, raised when a scope is constructed and lowered when it is
 * destroyed.
 */
#include "client/core/process/ForeignCode.h"

namespace quorvil {
namespace {

std::atomic<int> running{0};

}  // namespace

ForeignCodeScope::ForeignCodeScope() {
  running.fetch_add(1);
}

ForeignCodeScope::~ForeignCodeScope() {
  running.fetch_sub(1);
}

int ForeignCodeThreads() { return running.load(); }

}  // namespace quorvil
