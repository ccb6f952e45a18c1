#include "ui/shell/ResultWindow.h"

namespace shell {

namespace {

ResultWindowFactory& Factory() {
    static ResultWindowFactory factory;
    return factory;
}

}  // namespace

void SetResultWindowFactory(ResultWindowFactory factory) {
    Factory() = std::move(factory);
}

std::unique_ptr<IResultWindow> MakeResultWindow() {
    return Factory() ? Factory()() : nullptr;
}

}  // namespace shell
