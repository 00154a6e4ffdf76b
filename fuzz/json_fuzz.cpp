// The JSON reader: any bytes decode to a value or to nothing, and what
// decodes encodes to a text that decodes to the same value again (a real
// without decimals is written, and so read back, as an integer of its value);
// keys written twice in an object are told without changing the answer.
#include "FuzzSupport.h"

using namespace kx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  const Value v = JsonDecode(text);
  // Asking for the repeated keys changes nothing of the answer, and each stands in the text.
  JsonError error;
  std::vector<JsonRepeatedKey> repeated;
  const Value told = JsonDecode(text, error, repeated);
  KX_FUZZ_CHECK(v.IsNil() == told.IsNil());
  for (const JsonRepeatedKey& k : repeated) KX_FUZZ_CHECK(k.map && k.nLine >= 1 && k.nColumn >= 1);
  if (v.IsNil()) return 0;
  KX_FUZZ_CHECK(JsonEncode(told) == JsonEncode(v));
  const std::string once = JsonEncode(v);
  const Value again = JsonDecode(once);
  KX_FUZZ_CHECK(!again.IsNil());
  KX_FUZZ_CHECK(JsonEncode(again) == once);
  // Comparison keys and deep copies walk the same structure.
  KX_FUZZ_CHECK(ExprText(DeepClone(v)) == ExprText(again));
  return 0;
}
