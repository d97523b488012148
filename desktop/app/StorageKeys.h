#pragma once
// Every key the client keeps in the local store and in the session store, and the names of
// the in-window change events. Use these constants; never spell a key inline.
// The "kx_" prefix is the application's own; a few older keys have none.

#include <QLatin1String>

namespace kx::keys {

// --- local store (persistent, shared by all windows) ---------------------------------------
// Random UUID (version-4 text form), made on first use, never changed; via the adapter.
inline constexpr QLatin1String DEVICE_ID{"kx_device_id"};
// The logged-in user (AuthSession): decimal id, names and role "ADMIN" | "USER" | "GUEST".
inline constexpr QLatin1String USER_ID{"kx_user_id"};
inline constexpr QLatin1String USERNAME{"kx_username"};
inline constexpr QLatin1String DISPLAY_NAME{"kx_display_name"};
inline constexpr QLatin1String USER_ROLE{"kx_user_role"};
// Back-end base address without trailing "/" (written through the adapter).
inline constexpr QLatin1String API_BASE_URL{"kx_api_base_url"};
// "dark" | "light" | "blue".
inline constexpr QLatin1String LOCAL_THEME{"kx_local_theme"};
// The last MenuPage id.
inline constexpr QLatin1String LAST_MENU{"kx_last_menu"};
// JSON {selectedMarket, theme, updatedAt}: the main window's theme and market for widget windows.
inline constexpr QLatin1String DESKTOP_SYNC_KEY{"kx_desktop_sync"};
// "1" | "0".
inline constexpr QLatin1String CHART_PRICE_EXTREME_LABELS{"kx_chartPriceExtremeLabels"};
// "1" once the preferences document took over the older keys.
inline constexpr QLatin1String UI_PREFS_MIGRATED_V1{"kx_ui_prefs_migrated_v1"};
// JSON object market code -> Korean name.
inline constexpr QLatin1String UPBIT_MARKET_NAMES_V1{"upbit_market_names_v1"};
// Analysis-report centre tab and live-timeline view mode.
inline constexpr QLatin1String ARP_CENTER_TAB{"arp-center-tab"};
inline constexpr QLatin1String ARP_TIMELINE_VIEW_MODE{"arp-timeline-view-mode"};
// Older JSON list of virtual targets: read only as a fallback and cleaned, never created.
inline constexpr QLatin1String VIRTUAL_TARGETS_V1{"kx_virtual_targets_v1"};
// Older JSON map strategy key -> flow layout: read once per strategy, then that entry deleted.
inline constexpr QLatin1String SE_FLOW_LAYOUT_V1{"kx_se_flow_layout_v1"};
// Group of the storage adapter's mirror copies: "<MIRROR_GROUP>.<key>".
inline constexpr QLatin1String MIRROR_GROUP{"kx_mirror"};

// --- session store (per window, gone at restart) ---------------------------------------------
// "1" once the entry screen was passed.
inline constexpr QLatin1String APP_ENTERED{"kx_app_entered"};
// Epoch milliseconds until which the administrator screen stays unlocked.
inline constexpr QLatin1String ADMIN_UNLOCK_UNTIL{"kx_admin_unlock_until"};
// JSON array (at most 64) of strategy ids the server reported missing.
inline constexpr QLatin1String STRATEGY_MISSING_IDS_V1{"kx_strategy_missing_ids_v1"};
// A back-test result id to open, consumed once by the back-test page.
inline constexpr QLatin1String BACKTEST_FOCUS_ID{"backtest_focus_id"};

} // namespace kx::keys

namespace kx::events {

// Change events raised on a window's EventBus (never seen by other windows).
inline constexpr QLatin1String PAPER_TRADES_CHANGED{"kx_paper_trades_changed"};
inline constexpr QLatin1String VIRTUAL_SESSION_CHANGED{"kx_virtual_session_changed"};
inline constexpr QLatin1String FAVORITES_CHANGED{"kx-favorites-changed"};
inline constexpr QLatin1String INDICATOR_CUSTOM_TABS_CHANGED{"kx-indicator-custom-tabs-changed"};
inline constexpr QLatin1String WIDGET_LAYOUT_SYNC{"kx-widget-layout-sync"};
inline constexpr QLatin1String STRATEGY_SAVED{"kx:strategy-saved"};

} // namespace kx::events
