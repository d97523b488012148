#include "desktop/host/PageCatalogue.h"

#include "desktop/app/shell/PageRegistry.h"
#include "desktop/chart/workspace/ChartPage.h"

namespace kx {

void registerPages(PageRegistry& pages) {
    // One line per page module.
    registerChartPage(pages);
}

} // namespace kx
