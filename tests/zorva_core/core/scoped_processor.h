// scoped_processor.h - a processor with chosen features for tests of code-path choices.
#ifndef TESTS_ZORVA_CORE_CORE_SCOPED_PROCESSOR_H
#define TESTS_ZORVA_CORE_CORE_SCOPED_PROCESSOR_H

#include <cstdint>

#include "zorva_core/core/cpu_identification.h"

namespace zorva_test {

// Processor features as CPUID and XGETBV report them.
struct Features {
  bool sse3, osxsave, avx, fma, avx2, avx512f;
  uint64_t xcr0;
};

class FakeProcessor : public CpuidSource {
 public:
  explicit FakeProcessor(const Features& f) : f_(f) {}
  void Cpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) override {
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
    if (leaf == 0) regs[0] = 7;
    if (leaf == 1) {
      regs[2] = (f_.sse3 ? 1u : 0u) | (f_.fma ? 1u << 12 : 0u) | (f_.osxsave ? 1u << 27 : 0u) |
                (f_.avx ? 1u << 28 : 0u);
      regs[3] = (1u << 25) | (1u << 26);  // SSE, SSE2
    }
    if (leaf == 7 && subleaf == 0) regs[1] = (f_.avx2 ? 1u << 5 : 0u) | (f_.avx512f ? 1u << 16 : 0u);
  }
  uint64_t Xgetbv(uint32_t) override { return f_.xcr0; }

 private:
  Features f_;
};

// Installs a fake processor for the scope; the real one comes back after.
class ScopedProcessor {
 public:
  explicit ScopedProcessor(const Features& f) : fake_(f) {
    previous_ = SetCpuidSource(&fake_);
    ResetCpuFeatureTests();
  }
  ~ScopedProcessor() {
    SetCpuidSource(previous_);
    ResetCpuFeatureTests();
  }
  ScopedProcessor(const ScopedProcessor&) = delete;
  ScopedProcessor& operator=(const ScopedProcessor&) = delete;

 private:
  FakeProcessor fake_;
  CpuidSource* previous_;
};

}  // namespace zorva_test

#endif  // TESTS_ZORVA_CORE_CORE_SCOPED_PROCESSOR_H
