#include "client/core/process/ForeignCode.h"

namespace quorvil {
namespace {

std::atomic<int> running{0};
thread_local std::atomic<int>* threadDepth = nullptr;

}  // namespace

ForeignCodeScope::ForeignCodeScope() {
  running.fetch_add(1);
  if (threadDepth) threadDepth->fetch_add(1);
}

ForeignCodeScope::~ForeignCodeScope() {
  if (threadDepth) threadDepth->fetch_sub(1);
  running.fetch_sub(1);
}

int ForeignCodeThreads() { return running.load(); }

void CountForeignCodeOfThisThreadIn(std::atomic<int>* depth) { threadDepth = depth; }

}  // namespace quorvil
