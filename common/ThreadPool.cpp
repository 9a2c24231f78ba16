#include "common/ThreadPool.h"

#include <algorithm>

namespace quorvil {

ThreadPool::TaskPointer ThreadPool::Start(Body body) {
  JoinRetired();
  auto task = std::make_shared<Task>();
  Worker* worker = nullptr;
  {
    std::scoped_lock lock(mutex_);
    if (!idle_.empty()) {
      worker = idle_.back();
      idle_.pop_back();
      worker->body = std::move(body);
      worker->task = task;
      worker->wake.notify_one();
      return task;
    }
    worker = &workers_.emplace_back();
    worker->body = std::move(body);
    worker->task = task;
    ++creating_;
  }
  // Made with no lock held: client threads that start their readers while
  // the connector starts client threads would otherwise make their threads
  // one after another (a join storm of 50 took a sixth longer).
  std::thread thread;
  try {
    thread = std::thread([this, worker] { Serve(*worker); });
  } catch (...) {
    std::scoped_lock lock(mutex_);
    workers_.remove_if([worker](const Worker& w) { return &w == worker; });
    EndCreatingLocked();
    throw;
  }
  std::scoped_lock lock(mutex_);
  worker->thread = std::move(thread);
  EndCreatingLocked();
  return task;
}

void ThreadPool::EndCreatingLocked() {
  if (--creating_ == 0) created_.notify_all();
}

void ThreadPool::Serve(Worker& worker) {
  std::unique_lock lock(mutex_);
  for (;;) {
    Body body = std::move(worker.body);
    worker.body = nullptr;
    TaskPointer task = worker.task;
    lock.unlock();
    body(task->stop_.get_token());
    body = nullptr;  // what it captured goes before anyone hears it ended
    lock.lock();
    worker.task.reset();
    // Idle before it is heard to have ended, so that the next body can have it.
    if (!worker.retire) idle_.push_back(&worker);
    task->done_.Set();
    if (worker.retire) return;
    if (!worker.wake.wait_for(lock, idleLimit_, [&worker] { return worker.body || worker.retire; })) {
      idle_.erase(std::find(idle_.begin(), idle_.end(), &worker));
      auto self = std::find_if(workers_.begin(), workers_.end(), [&worker](const Worker& w) { return &w == &worker; });
      retired_.splice(retired_.end(), workers_, self);
      return;
    }
    if (!worker.body) return;  // retired; a body handed over first still runs, told to stop
  }
}

void ThreadPool::JoinRetired() {
  std::list<Worker> retired;
  {
    std::scoped_lock lock(mutex_);
    // One whose Start has not yet stored its thread waits for the next call.
    for (auto it = retired_.begin(); it != retired_.end();) {
      auto next = std::next(it);
      if (it->thread.joinable()) retired.splice(retired.end(), retired_, it);
      it = next;
    }
  }
  for (auto& worker : retired) worker.thread.join();
}

void ThreadPool::StopAndJoinAll() {
  std::list<Worker> all;
  {
    std::unique_lock lock(mutex_);
    created_.wait(lock, [this] { return creating_ == 0; });
    for (auto& worker : workers_) {
      worker.retire = true;
      if (worker.task) worker.task->RequestStop();
      worker.wake.notify_one();
    }
    idle_.clear();
    all.splice(all.end(), workers_);
  }
  for (auto& worker : all) worker.thread.join();
  JoinRetired();
}

size_t ThreadPool::ThreadCount() {
  std::scoped_lock lock(mutex_);
  return workers_.size();
}

size_t ThreadPool::IdleCount() {
  std::scoped_lock lock(mutex_);
  return idle_.size();
}

}  // namespace quorvil
