// Throughput of small messages into one thread endpoint (send, dispatch to a handler, free) from 1 and
// 4 producer threads, side by side with the same work through moodycamel::ConcurrentQueue woken by an
// eventfd and through a std::mutex + std::condition_variable queue; ping-pong round trips between two
// thread endpoints; and the wake-ups each message costs. Prints the ratios at the end.
#include "messaging/MainThreadEndPoint.h"
#include "messaging/MessageSystem.h"
#include "messaging/ThreadEndPoint.h"

#include <benchmark/benchmark.h>
#include <concurrentqueue/concurrentqueue.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The payload every variant carries: the producer's number and a per-producer sequence. The
// ping-pong handlers use FSequence as a countdown of the hops still to go.
class TBenchMessage : public TBaseMessage {
  TT_CLASS(TBenchMessage, TBaseMessage)
  uint32_t FProducer = 0;
  uint32_t FSequence = 0;
};

// What every variant does with a message: a little arithmetic, and a signal when the batch is in.
struct TSink {
  // Target is the size of one batch. Count and Checksum are not atomic, so Consume must be called
  // from only one thread at a time.
  uint64_t Target = 0;
  uint64_t Count = 0;
  // Reset never clears Checksum, so it accumulates across every batch.
  uint64_t Checksum = 0;
  std::atomic<bool> Done{false};

  // RunProducers calls this before any producer starts. By then the previous batch has reached its
  // target, so no consumer is still counting it.
  void Reset(uint64_t ATarget) {
    Target = ATarget;
    Count = 0;
    Done.store(false);
  }
  void Consume(const TBenchMessage* M) {
    Checksum += M->FSequence ^ M->FProducer;
    // The release store publishes Count and Checksum to the thread that acquires Done in WaitDone,
    // and notify_one wakes that thread if it is blocked.
    if (++Count == Target) {
      Done.store(true, std::memory_order_release);
      Done.notify_one();
    }
  }
  // atomic::wait blocks only while Done still equals false and may return spuriously, hence the
  // loop.
  void WaitDone() {
    while (!Done.load(std::memory_order_acquire)) Done.wait(false, std::memory_order_acquire);
  }
};

class TBenchHandler : public TMessageHandler {
  TT_CLASS(TBenchHandler, TMessageHandler)
  void ProcessBenchMessage(TBenchMessage* M) { Sink->Consume(M); }
  // Set before the handler is attached to its endpoint.
  TSink* Sink = nullptr;
};

TT_DEFINE_CLASS(TBenchMessage)
TT_BEGIN_CLASS(TBenchHandler)
  TT_METHOD(ProcessBenchMessage)
TT_END_CLASS

constexpr uint64_t MessagesPerIteration = 200000;

// Holds, per variant, the throughput over the summed manual times and the wakeups per message.
// Ping-pong fills only MessagesPerSecond.
struct TResult {
  double MessagesPerSecond = 0;
  double WakeupsPerMessage = 0;
};
// A function-local static, so the map exists before the first benchmark writes to it and lives
// until PrintRatios reads it.
std::map<std::string, TResult>& Results() {
  static std::map<std::string, TResult> R;
  return R;
}

// Runs Producers threads that each call Produce(producer, count), and waits for the sink.
template <class F> double RunProducers(int Producers, TSink& Sink, F&& Produce) {
  Sink.Reset(MessagesPerIteration);
  // Producers must divide MessagesPerIteration, or fewer than Target messages are sent and
  // WaitDone never returns. With 4 producers, each sends 50,000, for 200,000 in all.
  const uint64_t Each = MessagesPerIteration / Producers;
  // Threads spin until Go is set, which keeps thread creation outside the measured interval.
  std::atomic<bool> Go{false};
  std::vector<std::thread> Threads;
  for (int P = 0; P < Producers; ++P)
    Threads.emplace_back([&, P] {
      while (!Go.load(std::memory_order_acquire)) std::this_thread::yield();
      Produce(static_cast<uint32_t>(P), Each);
    });
  // Timing starts just before the release and ends when the sink reports its last message. Joining
  // the producers happens after End.
  const auto Start = std::chrono::steady_clock::now();
  Go.store(true, std::memory_order_release);
  Sink.WaitDone();
  const auto End = std::chrono::steady_clock::now();
  for (auto& T : Threads) T.join();
  return std::chrono::duration<double>(End - Start).count();
}

void Record(benchmark::State& State, const std::string& Name, double Seconds, uint64_t Messages, uint64_t Wakeups) {
  State.SetItemsProcessed(static_cast<int64_t>(Messages));
  // Wakeups is a total over all iterations, divided by the total message count.
  State.counters["wakeups/msg"] = static_cast<double>(Wakeups) / static_cast<double>(Messages);
  TResult& R = Results()[Name];
  // Throughput uses the summed manual iteration times, not the benchmark's wall time.
  R.MessagesPerSecond = static_cast<double>(Messages) / Seconds;
  R.WakeupsPerMessage = static_cast<double>(Wakeups) / static_cast<double>(Messages);
}

// ---- the message system ----

void BM_MessageSystem(benchmark::State& State) {
  const int Producers = static_cast<int>(State.range(0));
  // The sink and handler are static: the handler is created and attached to the BENCH endpoint
  // once, then reused by both the 1- and 4-producer runs.
  static TSink Sink;
  static TCountedPtr<TBenchHandler> Handler = [] {
    auto H = MakeCounted<TBenchHandler>();
    H->Sink = &Sink;
    H->Attach(MessageSystem->GetThreadEndPoint(u"BENCH"));
    return H;
  }();
  const TGUID Receiver = Handler->GetID();
  TEndPoint* EP = Handler->GetEndPoint();
  double Seconds = 0;
  uint64_t Messages = 0;
  // The endpoint's counter is cumulative, so only the difference across this run is recorded.
  const uint64_t WakeupsBefore = EP->WakeupCount();
  for (auto _ : State) {
    const double T = RunProducers(Producers, Sink, [&](uint32_t P, uint64_t Count) {
      for (uint64_t I = 0; I < Count; ++I) {
        auto* M = new TBenchMessage;
        M->FProducer = P;
        M->FSequence = static_cast<uint32_t>(I);
        M->SendTo(Receiver);
      }
    });
    // With UseManualTime, only RunProducers' measured interval counts as this iteration's time.
    State.SetIterationTime(T);
    Seconds += T;
    Messages += MessagesPerIteration;
  }
  Record(State, "message system/" + std::to_string(Producers), Seconds, Messages,
         EP->WakeupCount() - WakeupsBefore);
}

// ---- moodycamel::ConcurrentQueue with an eventfd wake-up ----

class TMoodycamelInbox {
public:
  // The eventfd counter starts at 0. The consumer thread starts at once and blocks on it until the
  // first wake.
  explicit TMoodycamelInbox(TSink& ASink) : FSink(ASink), FEventFd(eventfd(0, EFD_CLOEXEC)) {
    FConsumer = std::thread([this] { Run(); });
  }
  // The consumer acts on FStop only after finding the queue empty, so queued messages are drained
  // first. The shutdown Wake is also counted.
  ~TMoodycamelInbox() {
    FStop.store(true);
    Wake();
    FConsumer.join();
    close(FEventFd);
  }
  void Post(TBenchMessage* M) {
    FQueue.enqueue(M);
    // Dekker pairing with the consumer's announcement that it is going to sleep.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // The relaxed load skips the read-modify-write while the consumer is awake. exchange(false)
    // lets only one of several racing producers write to the eventfd per sleep.
    if (FSleeping.load(std::memory_order_relaxed) && FSleeping.exchange(false)) Wake();
  }
  uint64_t Wakeups() const { return FWakeups.load(); }

private:
  // Each write adds 1 to the eventfd counter. A read returns the accumulated count and resets it
  // to 0, so several writes before one read cost a single wake.
  void Wake() {
    FWakeups.fetch_add(1, std::memory_order_relaxed);
    const uint64_t One = 1;
    if (write(FEventFd, &One, sizeof One) < 0) std::abort();
  }
  void Run() {
    TBenchMessage* Batch[256];
    for (;;) {
      size_t N = FQueue.try_dequeue_bulk(Batch, 256);
      if (N == 0) {
        // Sleep is announced before the second check. A message enqueued before this store is
        // found by the retry. A producer enqueuing after it sees FSleeping true past its fence and
        // wakes the consumer.
        FSleeping.store(true, std::memory_order_seq_cst);
        N = FQueue.try_dequeue_bulk(Batch, 256);
        if (N == 0) {
          // Stop is honoured only when the queue is still empty after sleep has been announced.
          if (FStop.load()) return;
          uint64_t Count;
          // Blocks until some producer writes. The loop then retries the dequeue and announces
          // sleep again if the queue is still empty.
          if (read(FEventFd, &Count, sizeof Count) < 0) std::abort();
          continue;
        }
        // If a producer already exchanged the flag and wrote, a count stays on the eventfd. The
        // next read then returns at once and the loop simply retries.
        FSleeping.store(false, std::memory_order_relaxed);
      }
      for (size_t I = 0; I < N; ++I) {
        FSink.Consume(Batch[I]);
        // The consumer deletes each dequeued message after consuming it.
        delete Batch[I];
      }
    }
  }

  TSink& FSink;
  moodycamel::ConcurrentQueue<TBenchMessage*> FQueue;
  int FEventFd;
  std::atomic<bool> FSleeping{false};
  std::atomic<bool> FStop{false};
  std::atomic<uint64_t> FWakeups{0};
  std::thread FConsumer;
};

void BM_Moodycamel(benchmark::State& State) {
  const int Producers = static_cast<int>(State.range(0));
  TSink Sink;
  TMoodycamelInbox Inbox(Sink);
  double Seconds = 0;
  uint64_t Messages = 0;
  for (auto _ : State) {
    const double T = RunProducers(Producers, Sink, [&](uint32_t P, uint64_t Count) {
      for (uint64_t I = 0; I < Count; ++I) {
        auto* M = new TBenchMessage;
        M->FProducer = P;
        M->FSequence = static_cast<uint32_t>(I);
        Inbox.Post(M);
      }
    });
    State.SetIterationTime(T);
    Seconds += T;
    Messages += MessagesPerIteration;
  }
  Record(State, "moodycamel+eventfd/" + std::to_string(Producers), Seconds, Messages, Inbox.Wakeups());
}

// ---- std::mutex + std::condition_variable ----

class TMutexInbox {
public:
  explicit TMutexInbox(TSink& ASink) : FSink(ASink) {
    FConsumer = std::thread([this] { Run(); });
  }
  ~TMutexInbox() {
    {
      std::lock_guard<std::mutex> Lock(FLock);
      FStop = true;
    }
    FReady.notify_one();
    FConsumer.join();
  }
  // Only a post that finds the queue empty notifies and counts a wakeup. Posts into a non-empty
  // queue join the pending batch at no cost.
  void Post(TBenchMessage* M) {
    bool WasEmpty;
    {
      std::lock_guard<std::mutex> Lock(FLock);
      WasEmpty = FQueue.empty();
      FQueue.push_back(M);
    }
    if (WasEmpty) {
      FWakeups.fetch_add(1, std::memory_order_relaxed);
      FReady.notify_one();
    }
  }
  uint64_t Wakeups() const { return FWakeups.load(); }

private:
  void Run() {
    std::deque<TBenchMessage*> Batch;
    for (;;) {
      {
        std::unique_lock<std::mutex> Lock(FLock);
        // The consumer wakes for a new post or for stop; a spurious wake rechecks the predicate.
        FReady.wait(Lock, [&] { return FStop || !FQueue.empty(); });
        // An empty queue here means stop was requested and everything has been drained.
        if (FQueue.empty()) return;
        // Batch is empty, so the swap hands FQueue an empty deque. Messages are then consumed and
        // deleted outside the lock.
        Batch.swap(FQueue);
      }
      for (TBenchMessage* M : Batch) {
        FSink.Consume(M);
        delete M;
      }
      Batch.clear();
    }
  }

  TSink& FSink;
  std::mutex FLock;
  std::condition_variable FReady;
  std::deque<TBenchMessage*> FQueue;
  bool FStop = false;
  std::atomic<uint64_t> FWakeups{0};
  std::thread FConsumer;
};

void BM_MutexQueue(benchmark::State& State) {
  const int Producers = static_cast<int>(State.range(0));
  TSink Sink;
  TMutexInbox Inbox(Sink);
  double Seconds = 0;
  uint64_t Messages = 0;
  for (auto _ : State) {
    const double T = RunProducers(Producers, Sink, [&](uint32_t P, uint64_t Count) {
      for (uint64_t I = 0; I < Count; ++I) {
        auto* M = new TBenchMessage;
        M->FProducer = P;
        M->FSequence = static_cast<uint32_t>(I);
        Inbox.Post(M);
      }
    });
    State.SetIterationTime(T);
    Seconds += T;
    Messages += MessagesPerIteration;
  }
  Record(State, "mutex+condvar/" + std::to_string(Producers), Seconds, Messages, Inbox.Wakeups());
}

// ---- ping-pong between two thread endpoints ----

class TPingPongHandler : public TMessageHandler {
  TT_CLASS(TPingPongHandler, TMessageHandler)
  void ProcessBenchMessage(TBenchMessage* M) {
    // FSequence counts the hops still to go. The handler that receives 0 ends the iteration
    // instead of replying.
    if (M->FSequence == 0) {
      Done->store(true, std::memory_order_release);
      Done->notify_one();
      return;
    }
    auto* Next = new TBenchMessage;
    Next->FSequence = M->FSequence - 1;
    Next->SendTo(Peer);
  }
  TGUID Peer;
  std::atomic<bool>* Done = nullptr;
};
TT_BEGIN_CLASS(TPingPongHandler)
  TT_METHOD(ProcessBenchMessage)
TT_END_CLASS

void BM_PingPong(benchmark::State& State) {
  // One round trip is two hops, so the first message carries 40,000. A receives the even counts
  // and gets 0 after 40,000 hops.
  constexpr uint32_t RoundTrips = 20000;
  std::atomic<bool> Done{false};
  auto A = MakeCounted<TPingPongHandler>();
  auto B = MakeCounted<TPingPongHandler>();
  A->Peer = B->GetID();
  B->Peer = A->GetID();
  // Both handlers share one Done flag; whichever receives sequence 0 sets it.
  A->Done = B->Done = &Done;
  A->Attach(MessageSystem->GetThreadEndPoint(u"PING"));
  B->Attach(MessageSystem->GetThreadEndPoint(u"PONG"));
  double Seconds = 0;
  uint64_t Trips = 0;
  for (auto _ : State) {
    // Done is cleared before the first send, so the wait below ends only on this iteration's final
    // hop.
    Done.store(false);
    const auto Start = std::chrono::steady_clock::now();
    auto* First = new TBenchMessage;
    First->FSequence = 2 * RoundTrips;
    First->SendTo(A->GetID());
    while (!Done.load(std::memory_order_acquire)) Done.wait(false, std::memory_order_acquire);
    const double T = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    State.SetIterationTime(T);
    Seconds += T;
    Trips += RoundTrips;
  }
  A->Detach();
  B->Detach();
  State.SetItemsProcessed(static_cast<int64_t>(Trips));
  // For example, 20,000 trips in 0.1 s report 5 us per round trip.
  State.counters["us/round trip"] = Seconds * 1e6 / static_cast<double>(Trips);
  Results()["ping-pong round trips"].MessagesPerSecond = static_cast<double>(Trips) / Seconds;
}

// Iterations repeat until the summed manual times reach at least one second.
BENCHMARK(BM_MessageSystem)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Moodycamel)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_MutexQueue)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PingPong)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The table prints first. After it, operator[] may insert zero entries for variants that did not
// run, and a ratio line is skipped unless both comparison throughputs are positive.
void PrintRatios() {
  auto& R = Results();
  std::printf("\n%-26s %14s %12s\n", "variant", "messages/s", "wakeups/msg");
  for (const auto& [Name, Result] : R)
    std::printf("%-26s %14.0f %12.4f\n", Name.c_str(), Result.MessagesPerSecond, Result.WakeupsPerMessage);
  std::printf("\n");
  for (const char* P : {"1", "4"}) {
    const double Ours = R["message system/" + std::string(P)].MessagesPerSecond;
    const double Moody = R["moodycamel+eventfd/" + std::string(P)].MessagesPerSecond;
    const double Mutex = R["mutex+condvar/" + std::string(P)].MessagesPerSecond;
    if (Moody > 0 && Mutex > 0)
      std::printf("%s producer(s): %.2fx moodycamel+eventfd, %.2fx mutex+condvar\n", P, Ours / Moody, Ours / Mutex);
  }
  std::printf("(machine: %u hardware threads)\n", std::thread::hardware_concurrency());
}

} // namespace

int main(int argc, char** argv) {
  // The system object lives for the whole run and is shut down only after the ratios are printed.
  TMessageSystem System;
  benchmark::Initialize(&argc, argv);
  // Unknown flags end the program with status 1 before any benchmark starts.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintRatios();
  System.ShutDown();
  return 0;
}
