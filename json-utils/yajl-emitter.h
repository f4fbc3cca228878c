// JSON writer: writes JSON text to a std::ostream token by token through yajl's generator.
//
// Every writing call hands the token's text to the stream before it returns (and flushes the
// stream when asked to). A token the generator refuses (invalid UTF-8, NaN or infinity, a
// non-string where a key belongs, an unmatched close, anything after the complete top-level
// value) is dropped silently; if the very first token is refused the stream gets badbit.
// Doubles are written like "%.20g" in the classic locale with ".0" added to integral texts
// (2.0, 0.10000000000000000555); hex doubles are JSON strings in the "%a" form (0x1.8p+1).
// Destroying an emitter does not close open objects or arrays.
//
// The emitter keeps its own record of open containers: yajl 2.1's generator neither checks that
// a close matches its open (it would write "[}") nor survives a close at the top level or an
// open beyond its depth limit (its depth counter leaves its state array), so such calls are
// refused here before they reach it.
#pragma once

#include <yajl/yajl_gen.h>

#include <ostream>
#include <string>
#include <vector>

namespace qx::yajl {

class Emitter {
 public:
  Emitter(std::ostream& stream, bool beautify, bool flushStream);
  ~Emitter();
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  void MapOpen();
  void MapClose();
  void ArrayOpen();
  void ArrayClose();

  void EmitString(const std::string& value);
  void EmitKey(const std::string& key) { EmitString(key); }
  void EmitValueString(const std::string& key, const std::string& value);
  void EmitLong(long long value);
  void EmitInt(int value) { EmitLong(value); }
  void EmitValueInt(const std::string& key, int value);
  void EmitValueLong(const std::string& key, long long value);
  void EmitDouble(double value);
  void EmitValueDouble(const std::string& key, double value);
  void EmitHexDouble(double value);
  void EmitValueHexDouble(const std::string& key, double value);
  void EmitBoolean(bool value);
  void EmitValueBoolean(const std::string& key, bool value);
  void EmitNull();
  void EmitValueNull(const std::string& key);

  void flush();

  // Opens an object on construction and closes it on destruction.
  class MapScope {
   public:
    explicit MapScope(Emitter& emitter) : emitter_(emitter) { emitter_.MapOpen(); }
    ~MapScope() { emitter_.MapClose(); }
    MapScope(const MapScope&) = delete;
    MapScope& operator=(const MapScope&) = delete;

   private:
    Emitter& emitter_;
  };

  // Opens an array on construction and closes it on destruction.
  class ArrayScope {
   public:
    explicit ArrayScope(Emitter& emitter) : emitter_(emitter) { emitter_.ArrayOpen(); }
    ~ArrayScope() { emitter_.ArrayClose(); }
    ArrayScope(const ArrayScope&) = delete;
    ArrayScope& operator=(const ArrayScope&) = delete;

   private:
    Emitter& emitter_;
  };

  // The "%a" text of a value in the classic locale: 0x1.8p+1, -0x0p+0, inf, -nan.
  static std::string HexText(double value);
  // The "%.20g" text of a finite value in the classic locale, with ".0" when it is integral.
  static std::string DoubleText(double value);

  // Containers open at once, the generator's own limit.
  static constexpr size_t kMaxDepth = 127;

 private:
  enum class Container : char { kMap, kArray };
  void Open(Container kind);
  void Close(Container kind);

  yajl_gen generator_;
  std::ostream& stream_;
  bool flushStream_;
  std::vector<Container> open_;
};

}  // namespace qx::yajl
