-- The chart workspace of each user or device (one row; layout and sync options stay NULL
-- until a client sends them), its grid slots by index, the watch list and the holdings.
-- Indicator, drawing, pane and candle-style members of a slot are kept as the JSON text
-- the client sent; a NULL column is a member that was never sent.

CREATE TABLE chart_workspaces (
    id ${ID},
    ${OWNER_COLUMNS},
    layout_id TEXT,
    sync_options TEXT,
    created_at BIGINT NOT NULL,
    updated_at BIGINT NOT NULL
);
CREATE UNIQUE INDEX chart_workspaces_owner ON chart_workspaces (owner_kind, owner_id);

CREATE TABLE chart_slots (
    ${OWNER_COLUMNS},
    slot_index INTEGER NOT NULL,
    symbol TEXT,
    timeframe TEXT,
    chart_type TEXT,
    theme TEXT,
    mode TEXT,
    log_scale BOOLEAN,
    drawings_locked BOOLEAN,
    drawings_visible BOOLEAN,
    indicators TEXT,
    drawings TEXT,
    pane_layout TEXT,
    main_chart_style TEXT,
    updated_at BIGINT NOT NULL,
    PRIMARY KEY (owner_kind, owner_id, slot_index)
);

CREATE TABLE watchlist_items (
    id ${ID},
    ${OWNER_COLUMNS},
    symbol TEXT NOT NULL,
    korean_name TEXT,
    english_name TEXT,
    display_order INTEGER NOT NULL,
    created_at BIGINT NOT NULL
);
CREATE UNIQUE INDEX watchlist_items_owner_symbol ON watchlist_items (owner_kind, owner_id, symbol);

CREATE TABLE holdings (
    id ${ID},
    ${OWNER_COLUMNS},
    symbol TEXT NOT NULL,
    korean_name TEXT,
    english_name TEXT,
    display_order INTEGER NOT NULL,
    avg_price DOUBLE PRECISION,
    quantity DOUBLE PRECISION,
    created_at BIGINT NOT NULL
);
CREATE UNIQUE INDEX holdings_owner_symbol ON holdings (owner_kind, owner_id, symbol);
