#pragma once
// Which screen each MenuPage shows (ctx.service<kx::PageRegistry>()). Every page starts
// with a placeholder (an empty page with its title); the module that builds a page
// replaces it by registering its factory before the shell is built:
//
//   void registerChartPage(kx::PageRegistry& pages) {
//       pages.registerPage(kx::MenuPage::Chart, [](kx::WindowContext& ctx, QWidget* parent) {
//           return new ChartWorkspacePage(ctx, parent);
//       });
//   }
//
// A factory gets the window's context (services: ShellNavigation, ShellSession, ...) and
// the parent to create the screen in. Options default to the page's rules: the menu label
// as title, the login gate of the page, and kept alive for `chart` only (a kept page is
// created once and survives page switches; any other page is destroyed when the user
// leaves it). `preload` runs once when the user hovers the page's menu button.

#include "desktop/app/WindowContext.h"
#include "desktop/app/shell/MenuPages.h"

#include <QWidget>
#include <array>
#include <functional>

namespace kx {

using PageFactory = std::function<QWidget*(WindowContext& ctx, QWidget* parent)>;

struct PageOptions {
    QString title;
    bool requiresFormalLogin = false; // shows the login gate instead when not formally logged in
    bool keptAlive = false;
    std::function<void()> preload;
};

class PageRegistry {
public:
    explicit PageRegistry(WindowContext& ctx);

    void registerPage(MenuPage page, PageFactory factory);
    void registerPage(MenuPage page, PageFactory factory, PageOptions options);

    QWidget* create(MenuPage page, QWidget* parent) const;
    const PageOptions& options(MenuPage page) const { return at(page).options; }
    bool isPlaceholder(MenuPage page) const { return at(page).placeholder; }
    // Runs the page's preload once.
    void preload(MenuPage page);

    static PageOptions defaultOptions(MenuPage page);

private:
    struct Entry {
        PageFactory factory;
        PageOptions options;
        bool placeholder = true;
        bool preloaded = false;
    };
    Entry& at(MenuPage page) { return m_entries[std::size_t(page)]; }
    const Entry& at(MenuPage page) const { return m_entries[std::size_t(page)]; }

    WindowContext& m_ctx;
    std::array<Entry, 14> m_entries;
};

// The empty page with a title that stands in for pages not built yet.
class PlaceholderPage : public QWidget {
    Q_OBJECT
public:
    PlaceholderPage(const QString& title, QWidget* parent = nullptr);
    QString title() const { return m_title; }

private:
    QString m_title;
};

} // namespace kx
