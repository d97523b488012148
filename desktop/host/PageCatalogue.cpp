#include "desktop/host/PageCatalogue.h"

#include "desktop/app/shell/PageRegistry.h"

namespace kx {

void registerPages(PageRegistry& pages) {
    // One line per page module, e.g. registerChartPage(pages).
    (void)pages;
}

} // namespace kx
