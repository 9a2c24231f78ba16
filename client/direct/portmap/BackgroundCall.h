#pragma once
// One blocking router call on a short thread of its own, its result handed
// to the mapper's loop: libminiupnpc's HTTP exchanges cannot be interrupted,
// and a router that stops answering holds them for seconds, which the loop
// must not wait through. The call owns everything it touches (the router
// client, through a shared pointer), so a call whose result nobody waits
// for any more frees nothing that another thread uses, and ends on its own
// within its bound; its result then goes to a closed inbox and is dropped.
// Any thread; done runs on the inbox's loop.

#include <pthread.h>

#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "client/direct/portmap/LoopInbox.h"

namespace quorvil {

template <class Result>
void RunInBackground(std::shared_ptr<LoopInbox> inbox, std::function<Result()> call,
                     std::function<void(Result)> done) {
  std::thread([inbox = std::move(inbox), call = std::move(call), done = std::move(done)]() mutable {
    pthread_setname_np(pthread_self(), "QuorvilRouter");
    inbox->Post([done = std::move(done), result = call()]() mutable { done(std::move(result)); });
  }).detach();
}

}  // namespace quorvil
