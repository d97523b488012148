/*
 * Keeps one factory and one set of options for each menu page. The constructor gives every listed
 * page a placeholder factory, so create() can be called before a module has registered its own;
 * registerPage() then replaces the entry. create() builds a new widget on each call and keeps no
 * pointer to it, so reuse is up to the caller.
 */
#include "desktop/app/shell/PageRegistry.h"

#include "desktop/ui/PlainLabel.h"

#include <QVBoxLayout>

namespace kx {

using namespace Qt::StringLiterals;

PageRegistry::PageRegistry(WindowContext& ctx)
    : m_ctx(ctx) {
    // Entries are indexed by the page's numeric value, so each value must stay below the array's
    // size of 14.
    for (MenuPage page : allMenuPages()) {
        Entry e;
        e.options = defaultOptions(page);
        const QString title = e.options.title;
        e.factory = [title](WindowContext&, QWidget* parent) { return new PlaceholderPage(title, parent); };
        at(page) = std::move(e);
    }
}

PageOptions PageRegistry::defaultOptions(MenuPage page) {
    PageOptions o;
    o.title = menuPageLabel(page);
    o.requiresFormalLogin = hasLoginGate(page);
    o.keptAlive = page == MenuPage::Chart;
    return o;
}

void PageRegistry::registerPage(MenuPage page, PageFactory factory) {
    registerPage(page, std::move(factory), defaultOptions(page));
}

void PageRegistry::registerPage(MenuPage page, PageFactory factory, PageOptions options) {
    Entry& e = at(page);
    e.factory = std::move(factory);
    e.options = std::move(options);
    // Callers may pass options without a title and still get the menu label.
    if (e.options.title.isEmpty()) e.options.title = menuPageLabel(page);
    e.placeholder = false;
    // The new options may bring another preload, which must be able to run once itself.
    e.preloaded = false;
}

QWidget* PageRegistry::create(MenuPage page, QWidget* parent) const {
    return at(page).factory(m_ctx, parent);
}

void PageRegistry::preload(MenuPage page) {
    Entry& e = at(page);
    if (e.preloaded || !e.options.preload) return;
    // Set before the call, so a preload that leads back here does not run twice.
    e.preloaded = true;
    e.options.preload();
}

PlaceholderPage::PlaceholderPage(const QString& title, QWidget* parent)
    : QWidget(parent)
    , m_title(title) {
    setObjectName(u"kxPlaceholderPage"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 24, 28, 28);
    column->setSpacing(16);
    auto* heading = ui::plainLabel(title, this, "pageTitle");
    heading->setObjectName(u"kxPageTitle"_s);
    column->addWidget(heading);
    auto* card = new QWidget(this);
    card->setObjectName(u"kxPlaceholderCard"_s);
    card->setAttribute(Qt::WA_StyledBackground);
    column->addWidget(card, 1);
}

} // namespace kx
