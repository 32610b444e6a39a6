/*
 * Pins down how connecting, cutting, blocking and emitting interact in SignalImpl, above all when
 * a slot does these things to the signal that is calling it. A connection can be ended by the
 * signal, through the returned handle or by the receiver's destruction, and the tests check that
 * the other sides notice. Cutting only marks a record; an emission that is not blocked erases
 * marked records when it finishes, so numSlots() can count dead ones until then. The first
 * template argument selects the form with a mutex.
 */
#include "host/core/signals/SignalBlocker.h"
#include "host/core/signals/SignalImpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Kalvenor;

namespace {

/// Receiver that records the slot calls made on it.
struct Recorder : SignalReceiver {
    std::vector<int> values;
    int calls = 0;
    void onValue(int v) { values.push_back(v); }
    void onPing() { ++calls; }
    void onConstPing() const { ++constCalls; }
    // Mutable so that the const slot can count its calls.
    mutable int constCalls = 0;
};

using Trace = std::vector<std::string>;

}  // namespace

TEST(SignalImpl, CallsSlotsInConnectionOrderWithValues) {
    SignalImpl<false, int, std::string> signal;
    Trace trace;
    signal.connect(nullptr, [&](int v, std::string s) { trace.push_back("a" + std::to_string(v) + s); });
    signal.connect(nullptr, [&](int v, std::string s) { trace.push_back("b" + std::to_string(v) + s); });
    // The slots take the string by value, so "b7x" also shows that the first call did not move the
    // text away from the second.
    signal.emitSignal(7, "x");
    EXPECT_EQ(trace, (Trace{"a7x", "b7x"}));
}

TEST(SignalImpl, EmptySlotOrNullObjectGivesEmptyHandle) {
    SignalImpl<false, int> signal;
    Recorder recorder;
    EXPECT_EQ(signal.connect(&recorder, std::function<void(int)>()), nullptr);
    // A member function needs an object to be called on, so null gives no connection here. Beside
    // a lambda, a null receiver is valid and makes an anonymous slot.
    EXPECT_EQ(signal.connect(static_cast<Recorder const*>(nullptr), &Recorder::onValue), nullptr);
    EXPECT_EQ(signal.numSlots(), 0u);
    EXPECT_EQ(recorder.numConnections(), 0u);
}

TEST(SignalImpl, EmissionWithoutSlotsHasNoEffect) {
    SignalImpl<false> signal;
    signal.emitSignal();
    EXPECT_EQ(signal.numSlots(), 0u);
}

TEST(SignalImpl, MemberFunctionConnectUsesObjectAsReceiver) {
    SignalImpl<false, int> signal;
    SignalImpl<true> pings;
    Recorder recorder;
    auto handle = signal.connect(&recorder, &Recorder::onValue);
    pings.connect(&recorder, &Recorder::onPing);
    pings.connect(&recorder, &Recorder::onConstPing);
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->receiver(), &recorder);
    // The count belongs to the receiver and spans signals: one connection from `signal` and two
    // from `pings`.
    EXPECT_EQ(recorder.numConnections(), 3u);
    signal.emitSignal(3);
    pings.emitSignal();
    EXPECT_EQ(recorder.values, std::vector<int>{3});
    EXPECT_EQ(recorder.calls, 1);
    EXPECT_EQ(recorder.constCalls, 1);
}

TEST(SignalImpl, SlotConnectedDuringEmissionRunsOnlyFromTheNextEmission) {
    SignalImpl<false> signal;
    Trace trace;
    bool added = false;
    signal.connect(nullptr, [&] {
        trace.push_back("first");
        // Without the flag each emission would connect one more "late" slot.
        if (!added) {
            added = true;
            signal.connect(nullptr, [&] { trace.push_back("late"); });
        }
    });
    signal.connect(nullptr, [&] { trace.push_back("second"); });
    signal.emitSignal();
    EXPECT_EQ(trace, (Trace{"first", "second"}));
    trace.clear();
    signal.emitSignal();
    EXPECT_EQ(trace, (Trace{"first", "second", "late"}));
}

TEST(SignalImpl, SlotDisconnectedByEarlierSlotIsSkippedAndSelfDisconnectFinishes) {
    SignalImpl<false> signal;
    Trace trace;
    // Declared ahead of the lambda, which captures them by reference: the handles are assigned
    // only after connect() returns, but before the slot first runs.
    std::shared_ptr<SignalConnection> self, victim;
    self = signal.connect(nullptr, [&] {
        trace.push_back("self-before");
        EXPECT_TRUE(self->disconnect());
        // The victim's turn is still to come in this emission, so the connection must be checked
        // right before each call and not once at the start.
        EXPECT_TRUE(signal.disconnect(victim.get()));
        trace.push_back("self-after");
    });
    victim = signal.connect(nullptr, [&] { trace.push_back("victim"); });
    signal.connect(nullptr, [&] { trace.push_back("last"); });
    signal.emitSignal();
    EXPECT_EQ(trace, (Trace{"self-before", "self-after", "last"}));
    EXPECT_EQ(signal.numSlots(), 1u);  // the cut records were removed by the final cleanup
    EXPECT_FALSE(self->connected());
}

TEST(SignalImpl, NestedEmissionFromLiveSlotIsDropped) {
    SignalImpl<false, int> signal;
    Trace trace;
    signal.connect(nullptr, [&](int depth) {
        trace.push_back("a" + std::to_string(depth));
        // The calling slot is still live, so this returns without calling anything. Otherwise the
        // slot would call itself without end, with depth 1, 2 and so on.
        signal.emitSignal(depth + 1);
    });
    signal.connect(nullptr, [&](int depth) { trace.push_back("b" + std::to_string(depth)); });
    signal.emitSignal(0);
    EXPECT_EQ(trace, (Trace{"a0", "b0"}));
}

TEST(SignalImpl, NestedEmissionAfterSelfDisconnectRunsAllLiveSlotsThenOuterContinues) {
    SignalImpl<false, int> signal;
    Trace trace;
    std::shared_ptr<SignalConnection> first;
    signal.connect(nullptr, [&](int depth) { trace.push_back("z" + std::to_string(depth)); });
    first = signal.connect(nullptr, [&](int depth) {
        trace.push_back("a" + std::to_string(depth));
        // The order matters: once the slot is cut it cannot be entered again, and only then is a
        // nested emission let through.
        first->disconnect();
        signal.emitSignal(depth + 1);
    });
    signal.connect(nullptr, [&](int depth) { trace.push_back("b" + std::to_string(depth)); });
    signal.emitSignal(0);
    // The nested emission walks the whole list from its start with depth 1 and skips the cut slot,
    // giving z1 and b1. The outer one then resumes behind the cut slot with its own depth, giving
    // b0.
    EXPECT_EQ(trace, (Trace{"z0", "a0", "z1", "b1", "b0"}));
}

TEST(SignalImpl, NestedEmissionAfterConnectionBlockedProceeds) {
    SignalImpl<false> signal;
    int inner = 0;
    std::shared_ptr<SignalConnection> first;
    first = signal.connect(nullptr, [&] {
        // Blocking the running connection admits a nested emission just as cutting it does, since
        // the slot cannot be entered again.
        first->setConnectionBlocked(true);
        signal.emitSignal();
    });
    signal.connect(nullptr, [&] { ++inner; });
    signal.emitSignal();
    EXPECT_EQ(inner, 2);  // once nested, once from the outer emission
    EXPECT_TRUE(first->connected());
    EXPECT_EQ(signal.numSlots(), 2u);  // a blocked connection survives the cleanup
}

TEST(SignalImpl, SetBlockedReturnsPreviousAndSuppressesEmission) {
    SignalImpl<false> signal;
    int calls = 0;
    signal.connect(nullptr, [&] { ++calls; });
    EXPECT_FALSE(signal.setBlocked(true));
    EXPECT_TRUE(signal.setBlocked(true));
    // Connecting works while the signal is blocked; only emissions are held back.
    signal.connect(nullptr, [&] { calls += 10; });
    signal.emitSignal();
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(signal.setBlocked(false));
    signal.emitSignal();
    // 1 + 10: both slots run once, and the blocked emission was dropped, not saved up for later.
    EXPECT_EQ(calls, 11);
}

TEST(SignalImpl, BlockingFromInsideASlotDoesNotStopTheRunningEmission) {
    SignalImpl<false> signal;
    Trace trace;
    signal.connect(nullptr, [&] {
        trace.push_back("blocker");
        // The blocked state is looked at when an emission starts. This one therefore still reaches
        // "after", and the second emission adds nothing to the trace.
        signal.setBlocked(true);
    });
    signal.connect(nullptr, [&] { trace.push_back("after"); });
    signal.emitSignal();
    signal.emitSignal();
    EXPECT_EQ(trace, (Trace{"blocker", "after"}));
}

TEST(SignalImpl, SignalBlockerBlocksForItsLifetimeAndRestores) {
    SignalImpl<false> signal;
    int calls = 0;
    signal.connect(nullptr, [&] { ++calls; });
    {
        SignalBlocker blocker(signal);
        signal.emitSignal();
        { SignalBlocker nested(signal); }
        signal.emitSignal();  // the nested blocker restored "blocked"
    }
    EXPECT_EQ(calls, 0);
    signal.emitSignal();
    EXPECT_EQ(calls, 1);
    // The blocker must put back the state it found, here blocked, and not simply unblock at its
    // end.
    signal.setBlocked(true);
    { SignalBlocker blocker(signal); }
    EXPECT_TRUE(signal.isBlocked());
}

TEST(SignalImpl, DisconnectTwiceAndForeignConnection) {
    SignalImpl<false> a, b;
    int callsA = 0, callsB = 0;
    auto connA = a.connect(nullptr, [&] { ++callsA; });
    auto connB = b.connect(nullptr, [&] { ++callsB; });
    // A signal refuses a connection that is not its own and leaves it connected.
    EXPECT_FALSE(a.disconnect(connB.get()));
    // The cast selects the overload for connections, where null means nothing to cut. As a
    // receiver, null would cut the anonymous slots instead.
    EXPECT_FALSE(a.disconnect(static_cast<SignalConnection*>(nullptr)));
    EXPECT_TRUE(connB->connected());
    EXPECT_TRUE(a.disconnect(connA.get()));
    EXPECT_FALSE(a.disconnect(connA.get()));
    EXPECT_FALSE(connA->disconnect());
    a.emitSignal();
    b.emitSignal();
    EXPECT_EQ(callsA, 0);
    EXPECT_EQ(callsB, 1);
}

TEST(SignalImpl, DisconnectByReceiver) {
    struct Case {
        char const* name;
        bool nullReceiver;
        std::vector<int> expectedValues;
    };
    for (Case const& c : {Case{"null receiver cuts anonymous slots", true, {1, 2}},
                          Case{"receiver cuts its own slots", false, {0, 2}}}) {
        SCOPED_TRACE(c.name);
        SignalImpl<false, int> signal;
        Recorder r1, r2;
        std::vector<int> values;
        signal.connect(nullptr, [&](int) { values.push_back(0); });
        signal.connect(&r1, [&](int) { values.push_back(1); });
        signal.connect(&r2, [&](int) { values.push_back(2); });
        // The slots push 0 (anonymous), 1 (`r1`) and 2 (`r2`). Cutting by null removes the 0 and
        // leaves {1, 2}; cutting by `r1` removes the 1 and leaves {0, 2}.
        signal.disconnect(c.nullReceiver ? static_cast<SignalReceiver const*>(nullptr) : &r1);
        signal.emitSignal(0);
        EXPECT_EQ(values, c.expectedValues);
        EXPECT_EQ(r1.numConnections(), c.nullReceiver ? 1u : 0u);
        EXPECT_EQ(r2.numConnections(), 1u);
        // The emission above has already erased the cut record: 3 - 1 = 2.
        EXPECT_EQ(signal.numSlots(), 2u);
    }
}

TEST(SignalImpl, DisconnectThroughAHandleUpdatesTheReceiver) {
    SignalImpl<false> signal;
    Recorder recorder;
    auto handle = signal.connect(&recorder, &Recorder::onPing);
    signal.connect(&recorder, [] {});
    ASSERT_EQ(recorder.numConnections(), 2u);
    EXPECT_TRUE(handle->disconnect());
    EXPECT_EQ(recorder.numConnections(), 1u) << "the receiver forgets the cut connection";
    signal.emitSignal();
    EXPECT_EQ(recorder.calls, 0);
}

TEST(SignalImpl, DisconnectOfAReceiverCutsASlotConnectedDuringTheEmission) {
    SignalImpl<false> signal;
    Recorder recorder;
    int late = 0;
    bool first = true;
    signal.connect(nullptr, [&] {
        if (!first) return;
        first = false;
        signal.connect(&recorder, [&] { ++late; });  // waits in the pending list
        // The cut has to search the pending list as well. Otherwise the slot would join the others
        // after this emission and the next one would raise `late` to 1.
        signal.disconnect(&recorder);
    });
    signal.emitSignal();
    EXPECT_EQ(recorder.numConnections(), 0u);
    signal.emitSignal();
    EXPECT_EQ(late, 0);
    EXPECT_EQ(signal.numSlots(), 1u);
}

TEST(SignalImpl, SlotThatConnectsOthersStillReadsItsOwnCaptures) {
    SignalImpl<false> signal;
    std::vector<int> seen;
    // Two pointers: small enough for the callable to live inside its slot record, so a record that
    // moved while its slot runs would leave these captures in freed memory.
    signal.connect(nullptr, [s = &signal, v = &seen] {
        // So many connections would make a growing array reallocate several times if they went
        // straight into the list being run.
        for (int i = 0; i < 64; ++i) s->connect(nullptr, [] {});
        v->push_back(1);
    });
    signal.emitSignal();
    EXPECT_EQ(seen, std::vector<int>{1});
    // The running slot and the 64 it connected, which have joined the list once the emission is
    // over.
    EXPECT_EQ(signal.numSlots(), 65u);
}

TEST(SignalImpl, BlockedEmissionLeavesCutRecordsInPlace) {
    SignalImpl<false> signal;
    int calls = 0;
    auto cut = signal.connect(nullptr, [&] { ++calls; });
    signal.connect(nullptr, [&] { ++calls; });
    cut->disconnect();
    EXPECT_EQ(signal.numSlots(), 2u) << "cutting only clears the flag";
    signal.setBlocked(true);
    signal.emitSignal();
    EXPECT_EQ(signal.numSlots(), 2u) << "a blocked emission returns before any cleanup";
    signal.setBlocked(false);
    signal.emitSignal();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(signal.numSlots(), 1u);
}

TEST(SignalImpl, DisconnectAllCutsEveryConnectionAndTellsReceivers) {
    SignalImpl<false> signal;
    Recorder recorder;
    int calls = 0;
    // This slot has no receiver whose count could show the cut, so its handle is kept to ask.
    auto anonymous = signal.connect(nullptr, [&] { ++calls; });
    signal.connect(&recorder, &Recorder::onPing);
    signal.disconnectAll();
    signal.emitSignal();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(recorder.calls, 0);
    EXPECT_EQ(recorder.numConnections(), 0u);
    EXPECT_FALSE(anonymous->connected());
    EXPECT_EQ(signal.numSlots(), 0u);
}

TEST(SignalImpl, DestroyingSignalTellsEachReceiverOnceAndCutsHandles) {
    Recorder r1, r2;
    // Handle and receivers are declared outside the block so that they outlive the signal.
    std::shared_ptr<SignalConnection> handle;
    {
        SignalImpl<false, int> signal;
        handle = signal.connect(&r1, &Recorder::onValue);
        signal.connect(&r1, [](int) {});
        signal.connect(&r2, &Recorder::onValue);
        EXPECT_EQ(r1.numConnections(), 2u);
    }
    // Both connections of `r1` are gone, the member function's and the lambda's.
    EXPECT_EQ(r1.numConnections(), 0u);
    EXPECT_EQ(r2.numConnections(), 0u);
    EXPECT_FALSE(handle->connected());
    EXPECT_FALSE(handle->disconnect());  // must not reach the dead signal
}

TEST(SignalImpl, ReceiverDestroyedFirstIsNeverCalledAgain) {
    SignalImpl<false, int> signal;
    int calls = 0;
    std::shared_ptr<SignalConnection> handle;
    {
        Recorder recorder;
        handle = signal.connect(&recorder, [&](int) { ++calls; });
        signal.emitSignal(1);
    }
    // The receiver died with the block and took its connection along. This emission calls nothing,
    // but it erases the record, which brings numSlots() to 0.
    signal.emitSignal(2);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(handle->connected());
    EXPECT_EQ(signal.numSlots(), 0u);
}

TEST(SignalImpl, ThrowingSlotRestoresStateAndCleansUp) {
    SignalImpl<true> signal;
    Trace trace;
    std::shared_ptr<SignalConnection> cut;
    cut = signal.connect(nullptr, [&] {
        trace.push_back("cut");
        cut->disconnect();
    });
    signal.connect(nullptr, [&] { throw std::runtime_error("boom"); });
    signal.connect(nullptr, [&] { trace.push_back("never"); });
    // The exception reaches the caller, and the cleanup still runs on the way out: of three
    // records the cut one is erased and two remain.
    EXPECT_THROW(signal.emitSignal(), std::runtime_error);
    EXPECT_EQ(trace, Trace{"cut"});
    EXPECT_EQ(signal.numSlots(), 2u);
    // Not stuck in the emitting state: a new connection goes straight to the slots and runs next time.
    int late = 0;
    signal.connect(nullptr, [&] { ++late; });
    // It takes a second thread to show this: the mutex lets its owner in again, so an emission
    // from this thread would get through even if the lock were still held.
    std::thread other([&] { EXPECT_THROW(signal.emitSignal(), std::runtime_error); });  // mutex was released
    other.join();
    EXPECT_EQ(late, 0);  // still behind the throwing slot
}

TEST(SignalImpl, CopyOfSignalStartsUnconnected) {
    SignalImpl<false> signal;
    int calls = 0;
    signal.connect(nullptr, [&] { ++calls; });
    // A copy takes over no connections. The same holds for receivers below: the original has one,
    // its copy none.
    SignalImpl<false> copy(signal);
    copy.emitSignal();
    EXPECT_EQ(calls, 0);
    SignalReceiver receiver;
    signal.connect(&receiver, [] {});
    SignalReceiver receiverCopy(receiver);
    EXPECT_EQ(receiverCopy.numConnections(), 0u);
}

TEST(SignalImpl, ThreadSafeFormSerialisesEmissionsAndConnectsFromSeveralThreads) {
    SignalImpl<true, int> signal;
    std::atomic<int> inSlot{0};
    std::atomic<bool> overlapped{false};
    long long sum = 0;  // guarded by the signal's mutex
    signal.connect(nullptr, [&](int v) {
        // fetch_add() returns the value before the addition, so anything but 0 means that another
        // thread is inside the slot.
        if (inSlot.fetch_add(1) != 0) overlapped = true;
        sum += v;
        inSlot.fetch_sub(1);
    });
    constexpr int kThreads = 6, kEmissions = 2000;
    std::vector<std::thread> threads;
    // Sized before the threads start, so that each writes to its own element without a lock and
    // nothing reallocates.
    std::vector<std::shared_ptr<SignalConnection>> extra(kThreads);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEmissions; ++i) {
                signal.emitSignal(1);
                // Each thread connects after its emission 1000 and cuts after 1990, so its handle
                // is set by the time it is used and other threads' emissions fall in between.
                if (i == kEmissions / 2) extra[t] = signal.connect(nullptr, [](int) {});
                if (i == kEmissions - 10) {
                    EXPECT_TRUE(extra[t]->disconnect());
                }
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(overlapped);
    // 6 * 2000 = 12000: emissions from other threads must wait for their turn. If they were
    // dropped like nested ones, the sum would fall short.
    EXPECT_EQ(sum, static_cast<long long>(kThreads) * kEmissions);
    // A last emission with no other thread running leaves no cut record behind, so only the first
    // slot is counted.
    signal.emitSignal(0);
    EXPECT_EQ(signal.numSlots(), 1u);
}

TEST(SignalImpl, ThreadSafeSlotMayUseItsOwnSignal) {
    SignalImpl<true> signal;
    int calls = 0;
    std::shared_ptr<SignalConnection> self;
    self = signal.connect(nullptr, [&] {
        ++calls;
        // The running emission holds the mutex during the slot, so a call that locks it must be
        // able to do so again on the same thread; a plain mutex would deadlock.
        signal.setBlocked(false);
        signal.connect(nullptr, [] {});
        self->disconnect();
        signal.emitSignal();  // nested, runs the remaining live slots
    });
    signal.emitSignal();
    EXPECT_EQ(calls, 1);
    // The slot cut itself and was erased; the one it connected remains.
    EXPECT_EQ(signal.numSlots(), 1u);
}
