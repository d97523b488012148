-- Strategies of each user. Trees and the editor layout are kept as the JSON text the
-- client sent; members of the record this version does not know are kept in extra_json.

CREATE TABLE strategies (
    id ${ID},
    ${OWNER_COLUMNS},
    name TEXT NOT NULL,
    description TEXT,
    buy_condition TEXT,
    sell_condition TEXT,
    flow_layout TEXT,
    enabled BOOLEAN NOT NULL,
    extra_json TEXT,
    created_at BIGINT NOT NULL,
    updated_at BIGINT NOT NULL
);
CREATE INDEX strategies_owner ON strategies (owner_kind, owner_id);
