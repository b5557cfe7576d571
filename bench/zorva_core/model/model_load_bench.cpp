// model_load_bench.cpp - loading and releasing a model of many engines.
//
// A model file names its engines; building the model must stay close to
// linear in their number (name lookups, the configuration lookup and the
// destruction of siblings), since the file may come from anyone.
#include <benchmark/benchmark.h>

#include <string>

#include "zorva_core/model/hl_prediction.h"

namespace {

mlString TemplateModelText(int engines) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Zorva_XML_File>\n"
      "<MachineLearningModel modelName=\"template_ml_model\" defaultEngine=\"template_engine::e0\">\n"
      "<Configuration />\n";
  for (int i = 0; i < engines; ++i) text += "<Parameters str_engine=\"template_engine::e" + std::to_string(i) + "\" />\n";
  text += "</MachineLearningModel>\n</Zorva_XML_File>\n";
  mlString out;
  out.Assign(text.data(), text.size());
  return out;
}

void BM_LoadAndReleaseTemplateModel(benchmark::State& state) {
  const mlString text = TemplateModelText(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    int32_t code = -1;
    mlSharedPtr<mlHL_Prediction> model = mlHL_Prediction::LoadModelFromString(
        text, mlString("xml"), mlString(""), -1, -1, mlString(""), 1, 1, &code);
    if (code != ZORVA_OK) state.SkipWithError("load failed");
    model.Release();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadAndReleaseTemplateModel)->Arg(10)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
