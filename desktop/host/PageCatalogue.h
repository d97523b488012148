#pragma once
// The screens of the main window. Each page module adds its registration to
// registerPages(); pages not registered show their placeholder.

namespace kx {

class PageRegistry;

void registerPages(PageRegistry& pages);

} // namespace kx
