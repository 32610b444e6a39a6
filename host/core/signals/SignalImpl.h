#pragma once

#include "host/core/signals/SignalBase.h"
#include "host/core/signals/SignalConnection.h"
#include "host/core/signals/SignalDebouncer.h"
#include "host/core/signals/SignalMutexProxy.h"
#include "host/core/signals/SignalReceiver.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace Kalvenor {

/// Typed signal: an ordered list of slots called with `Args...` on `emitSignal`.
///
/// `SignalImpl<false, ...>` takes no lock: the owner keeps operations on one signal from overlapping.
/// `SignalImpl<true, ...>` guards every operation with one recursive mutex, held across all slot calls of
/// an emission, so emissions are serialised and slots run on the emitting thread.
///
/// During an emission, list changes are deferred: new connections go to `pendingSlots` and cut ones only
/// lose their flag; the outermost emission merges and prunes once at its end. A slot that emits its own
/// signal again is ignored unless that slot's connection was cut or blocked meanwhile.
///
/// A signal must outlive its own emissions: no slot may destroy the signal or its owner.
/// Copying a signal yields an unconnected, unblocked signal; assignment keeps the target's slots.
template <bool threadSafe, typename... Args>
class SignalImpl : public SignalBase,
                   public SignalDebouncer<SignalImpl<threadSafe, Args...>, Args...>,
                   private SignalMutexProxy<threadSafe> {
public:
    using Slot = std::function<void(Args...)>;
    using SlotRecord = std::pair<std::shared_ptr<SignalConnection>, Slot>;

    SignalImpl() = default;
    SignalImpl(SignalImpl const&) : SignalImpl() {}
    SignalImpl& operator=(SignalImpl const&) { return *this; }

    ~SignalImpl() override {
        [[maybe_unused]] auto lock = this->lockSignal();
        cutAll();
    }

    /// Registers `slot`; the receiver (may be null) keeps the connection and cuts it when it dies.
    /// Returns an empty handle, and registers nothing, when the slot is empty.
    std::shared_ptr<SignalConnection> connect(SignalReceiver const* receiver, Slot slot) const {
        if (!slot) return {};
        [[maybe_unused]] auto lock = this->lockSignal();
        auto connection = std::make_shared<SignalConnection>(connectionCookie(), *this, receiver);
        (m_emittingConnection ? m_pendingSlots : m_slots).emplace_back(connection, std::move(slot));
        if (receiver) receiver->addConnection(connection);
        return connection;
    }

    /// Registers a slot that calls `method` on `object`, which is also the receiver.
    /// Returns an empty handle when the object is null.
    template <typename T, typename C, typename R, typename... P>
    std::shared_ptr<SignalConnection> connect(T const* object, R (C::*method)(P...)) const {
        return connectMember(object, method);
    }
    template <typename T, typename C, typename R, typename... P>
    std::shared_ptr<SignalConnection> connect(T const* object, R (C::*method)(P...) const) const {
        return connectMember(object, method);
    }

    /// Calls every live slot, in connection order, with these values.
    void emitSignal(Args... args) const {
        [[maybe_unused]] auto lock = this->lockSignal();
        if (m_blocked) return;
        SignalConnection* const outer = m_emittingConnection;
        if (outer && isLive(*outer)) return;

        struct EmissionScope {
            SignalImpl const& signal;
            SignalConnection* outer;
            ~EmissionScope() {
                signal.m_emittingConnection = outer;
                if (!outer) signal.cleanConnections();
            }
        } scope{*this, outer};

        // Connections made from slots go to m_pendingSlots, so this range stays fixed.
        for (std::size_t i = 0, n = m_slots.size(); i < n; ++i) {
            SlotRecord const& record = m_slots[i];
            if (!isLive(*record.first)) continue;
            m_emittingConnection = record.first.get();
            record.second(args...);
        }
    }

    /// Cuts one connection of this signal; true only if this call cut it.
    bool disconnect(SignalConnection* connection) const override {
        if (!connection || connection->signal() != this) return false;
        [[maybe_unused]] auto lock = this->lockSignal();
        if (!takeConnected(*connection)) return false;
        if (SignalReceiver const* receiver = connection->receiver()) receiver->removeConnection(connection);
        return true;
    }

    /// Cuts every connection made for `receiver`; a null receiver cuts those made without one.
    void disconnect(SignalReceiver const* receiver) const {
        [[maybe_unused]] auto lock = this->lockSignal();
        auto cutMatching = [receiver](std::vector<SlotRecord>& records) {
            for (SlotRecord& record : records)
                if (record.first->receiver() == receiver) cut(*record.first);
        };
        cutMatching(m_slots);
        cutMatching(m_pendingSlots);
        if (!m_emittingConnection) cleanConnections();
    }

    /// Cuts every connection; only offered on the argument-less form.
    void disconnectAll() const {
        static_assert(sizeof...(Args) == 0, "disconnectAll is offered on the argument-less signal only");
        [[maybe_unused]] auto lock = this->lockSignal();
        cutAll();
    }

    bool setBlocked(bool blocked) override {
        [[maybe_unused]] auto lock = this->lockSignal();
        bool previous = m_blocked;
        m_blocked = blocked;
        return previous;
    }

    bool isBlocked() const {
        [[maybe_unused]] auto lock = this->lockSignal();
        return m_blocked;
    }

    /// Merges the slots connected during an emission and drops cut ones, keeping the order.
    /// Takes no lock: callers of the thread-safe form hold it.
    void cleanConnections() const {
        if (!m_pendingSlots.empty()) {
            for (SlotRecord& record : m_pendingSlots) m_slots.push_back(std::move(record));
            m_pendingSlots.clear();
        }
        m_slots.erase(std::remove_if(m_slots.begin(), m_slots.end(),
                                     [](SlotRecord const& record) { return !record.first->connected(); }),
                      m_slots.end());
    }

    /// Number of slot records (live or not yet cleaned), for tests and diagnostics.
    std::size_t numSlots() const {
        [[maybe_unused]] auto lock = this->lockSignal();
        return m_slots.size() + m_pendingSlots.size();
    }

private:
    template <typename T, typename Method>
    std::shared_ptr<SignalConnection> connectMember(T const* object, Method method) const {
        static_assert(std::is_base_of_v<SignalReceiver, T>,
                      "the object of a member slot must be a SignalReceiver");
        if (!object) return {};
        T* target = const_cast<T*>(object);
        return connect(static_cast<SignalReceiver const*>(object),
                       [target, method](Args... args) { (target->*method)(args...); });
    }

    static void cut(SignalConnection& connection) {
        if (takeConnected(connection))
            if (SignalReceiver const* receiver = connection.receiver())
                receiver->removeConnection(&connection);
    }

    void cutAll() const {
        for (SlotRecord& record : m_slots) cut(*record.first);
        for (SlotRecord& record : m_pendingSlots) cut(*record.first);
        if (!m_emittingConnection) cleanConnections();
    }

    mutable std::vector<SlotRecord> m_slots;
    mutable std::vector<SlotRecord> m_pendingSlots;
    mutable SignalConnection* m_emittingConnection = nullptr;
    bool m_blocked = false;
};

}  // namespace Kalvenor
