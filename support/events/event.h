// Events: small read-only data objects that carry a notification or a
// command from one thread to another through the event bus.
//
// Declaring an event:
//
//   class TqtnEventExample final : public yrn::TyrnEvent {
//    public:
//     explicit TqtnEventExample(int aValue) : fValue(aValue) {}
//     const int fValue;
//   };
//
// Posting it from any thread (the bus takes a counted reference; the event is
// freed when the last subscriber queue is done with it):
//
//   yrn::yrnPostEvent(std::make_shared<TqtnEventExample>(42));
//
// Dispatch matches the event's exact dynamic class (typeid): a handler for a
// parent class never sees events of a derived class.
#pragma once

#include <array>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace yrn {

// Base class of every event. Events are immutable once posted: handlers on
// several threads read the same object at the same time.
class TyrnEvent {
 public:
  TyrnEvent() = default;
  TyrnEvent(const TyrnEvent&) = delete;
  TyrnEvent& operator=(const TyrnEvent&) = delete;
  virtual ~TyrnEvent() = default;

  // The event object itself.
  const TyrnEvent& GetSelf() const { return *this; }
};

// A counted reference to a posted event.
using TyrnEventRef = std::shared_ptr<const TyrnEvent>;

// Identity of a handler's code, used to refuse a second subscription of the
// same code for the same class on one subscriber. A method's identity is its
// member-function pointer (the object is not compared); a function's is its
// address; any other callable's is its type (each lambda expression has its
// own type).
class TyrnHandlerCode {
 public:
  TyrnHandlerCode() = default;

  template <class TPointer>
  static TyrnHandlerCode FromPointer(TPointer aPointer) {
    static_assert(std::is_trivially_copyable_v<TPointer>);
    static_assert(sizeof(TPointer) <= sizeof(fBytes), "pointer too large for a handler code");
    TyrnHandlerCode lCode;
    lCode.fType = &typeid(TPointer);
    std::memcpy(lCode.fBytes.data(), &aPointer, sizeof(TPointer));
    return lCode;
  }

  template <class TCallable>
  static TyrnHandlerCode FromType() {
    TyrnHandlerCode lCode;
    lCode.fType = &typeid(TCallable);
    return lCode;
  }

  bool operator==(const TyrnHandlerCode& aOther) const {
    const bool lSameType = fType == aOther.fType ||
                           (fType != nullptr && aOther.fType != nullptr && *fType == *aOther.fType);
    return lSameType && fBytes == aOther.fBytes;
  }

 private:
  const std::type_info* fType = nullptr;
  std::array<unsigned char, 16> fBytes{};
};

// A handler: the call and the identity of its code. Handlers receive the
// counted reference; the typed helpers below cast it to the subscribed class.
class TyrnEventHandler {
 public:
  using TCall = std::function<void(const TyrnEventRef&)>;

  TyrnEventHandler(TCall aCall, TyrnHandlerCode aCode)
      : fCall(std::move(aCall)), fCode(aCode) {}

  void operator()(const TyrnEventRef& aEvent) const { fCall(aEvent); }
  const TyrnHandlerCode& Code() const { return fCode; }

 private:
  TCall fCall;
  TyrnHandlerCode fCode;
};

namespace events_detail {

// Calls aFunction with the event cast to TEvent: as `const TEvent&`, or as
// `std::shared_ptr<const TEvent>` when that is what the callable takes.
template <class TEvent, class TFunction>
void CallTyped(TFunction& aFunction, const TyrnEventRef& aEvent) {
  if constexpr (std::is_invocable_v<TFunction&, const TEvent&>) {
    aFunction(static_cast<const TEvent&>(*aEvent));
  } else {
    static_assert(std::is_invocable_v<TFunction&, const std::shared_ptr<const TEvent>&>,
                  "an event handler takes const TEvent& or std::shared_ptr<const TEvent>");
    aFunction(std::static_pointer_cast<const TEvent>(aEvent));
  }
}

}  // namespace events_detail

// Handler for class TEvent from a method of aObject taking `const TEvent&`.
template <class TEvent, class TObject>
TyrnEventHandler yrnEventHandler(TObject* aObject, void (TObject::*aMethod)(const TEvent&)) {
  static_assert(std::is_base_of_v<TyrnEvent, TEvent>);
  return TyrnEventHandler(
      [aObject, aMethod](const TyrnEventRef& aEvent) {
        (aObject->*aMethod)(static_cast<const TEvent&>(*aEvent));
      },
      TyrnHandlerCode::FromPointer(aMethod));
}

template <class TEvent, class TObject>
TyrnEventHandler yrnEventHandler(const TObject* aObject,
                                 void (TObject::*aMethod)(const TEvent&) const) {
  static_assert(std::is_base_of_v<TyrnEvent, TEvent>);
  return TyrnEventHandler(
      [aObject, aMethod](const TyrnEventRef& aEvent) {
        (aObject->*aMethod)(static_cast<const TEvent&>(*aEvent));
      },
      TyrnHandlerCode::FromPointer(aMethod));
}

// Handler for class TEvent from a function or any other callable.
template <class TEvent, class TFunction>
TyrnEventHandler yrnEventHandler(TFunction&& aFunction) {
  static_assert(std::is_base_of_v<TyrnEvent, TEvent>);
  using TDecayed = std::decay_t<TFunction>;
  TyrnHandlerCode lCode;
  if constexpr (std::is_pointer_v<TDecayed>) {
    lCode = TyrnHandlerCode::FromPointer(static_cast<TDecayed>(aFunction));
  } else {
    lCode = TyrnHandlerCode::FromType<TDecayed>();
  }
  return TyrnEventHandler(
      [lFunction = TDecayed(std::forward<TFunction>(aFunction))](
          const TyrnEventRef& aEvent) mutable {
        events_detail::CallTyped<TEvent>(lFunction, aEvent);
      },
      lCode);
}

// Where a handler or worker hook raised an exception that the bus caught.
// The bus goes on delivering; the hook is told what was caught. The default
// hook (nullptr) writes one line to standard error.
using TyrnEventErrorHook = void (*)(const char* aWhere, std::exception_ptr aError);
void yrnSetEventErrorHook(TyrnEventErrorHook aHook);
// Reports a caught exception through the hook; never throws.
void yrnReportEventError(const char* aWhere, std::exception_ptr aError) noexcept;

}  // namespace yrn
