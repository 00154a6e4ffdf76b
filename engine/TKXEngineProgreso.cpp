// The engine's progress reporting: the host's callback, throttled, and its cancel.
#include <algorithm>

#include "Platform.h"
#include "RuntimeOptions.h"
#include "TKXEngineInterno.h"

namespace kx {

using namespace facade;

// Clears the cancel flag and the stored counts before a run, with the total taken from aRegLine's
// length; with lProgressNotified false, the next notify reaches the callback whatever the
// interval.
TKXEngine& TKXEngine::ResetProgress() {
  lCanceled = false;
  lProgressDefinitive = true;
  lProgressNotified = false;
  nProgressLine = 0;
  nProgressTotal = static_cast<int64_t>(aRegLine.Len());
  nProgressPages = 0;
  nProgressLastTime = 0.0;
  return *this;
}

bool TKXEngine::NotifyProgress(const Value& line, const Value& total, const Value& pages,
                               bool forced) {
  if (lCanceled) return false;
  if (!bProgressCallback.IsCallable()) return true;
  // Each count is the whole part of its number, floored at 0.
  auto count = [](const Value& v) { return std::max<int64_t>(0, IntPart(ValueNumber(v)).Int()); };
  int64_t nTotal = count(total);
  // The line never goes back and never passes the total: stored 5, total 10, given 12 gives
  // min(10, 12) = 10, then max(5, 10) = 10.
  int64_t nLine = std::max(nProgressLine, std::min(nTotal, count(line)));
  int64_t nPages = std::max(nProgressPages, count(pages));
  double now = platform::MillisecondClock();
  nProgressLine = nLine;
  nProgressTotal = nTotal;
  nProgressPages = nPages;
  // The stored counts are updated even when throttled; the callback runs at most once per
  // kIntervaloProgresoMs unless forced or not yet called.
  if (!forced && lProgressNotified && now - nProgressLastTime < kIntervaloProgresoMs) return true;
  nProgressLastTime = now;
  lProgressNotified = true;
  Value args[3] = {Value(nLine), Value(nTotal), Value(nPages)};
  Value answer;
  // Held while it runs: nothing the host does meanwhile frees the callable.
  const Value callback = bProgressCallback;
  try {
    answer = callback.CallablePtr()->Call(args);
  } catch (...) {
    // A host callback that throws must not take the run down: it counts as "go on".
    answer = Value(true);
  }
  // Only a logical false cancels; any other answer goes on.
  if (answer.IsLogical() && !answer.Bool()) lCanceled = true;
  return !lCanceled;
}

// The hooks capture this, so the engine must outlive the options that hold them.
Value TKXEngine::ApplyProgressOptions(Value& options) {
  if (!bProgressCallback.IsCallable() || !options.IsMap()) return options;
  options.Set(opcion::lProgressActive, true);
  options.Set(
      opcion::bProgressRecord, Value::Function([this](std::span<const Value> args) {
        Value n = args.empty() ? Value() : args[0];
        // When progress is not definitive, the argument is ignored and the stored line is sent
        // again.
        Value line = lProgressDefinitive ? n : Value(nProgressLine);
        return Value(NotifyProgress(line, Value(nProgressTotal), Value(nProgressPages), false));
      }));
  options.Set(
      opcion::bProgressPage, Value::Function([this](std::span<const Value> args) {
        Value n = args.empty() ? Value() : args[0];
        Value pages = lProgressDefinitive ? n : Value(nProgressPages);
        return Value(NotifyProgress(Value(nProgressLine), Value(nProgressTotal), pages, false));
      }));
  return options;
}

// A run canceled earlier, or by this forced final notify (line set to total), ends the document
// and yields null.
Ref<TDocumentoRenderizable> TKXEngine::FinishProgress(Ref<TDocumentoRenderizable> document) {
  if (lCanceled) {
    if (document) document->End();
    return nullptr;
  }
  if (!document) return nullptr;
  if (!NotifyProgress(Value(nProgressTotal), Value(nProgressTotal), Value(document->TotalPaginas()),
                      true)) {
    document->End();
    return nullptr;
  }
  return document;
}

}  // namespace kx
