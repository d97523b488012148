-- The indicator defaults of each user or device: one document of parameter maps by
-- indicator type and one of looks by type, both kept as the client sent them (types this
-- version does not know included), as UTF-8 JSON bytes.

CREATE TABLE indicator_settings (
    ${OWNER_COLUMNS},
    params_json ${BLOB} NOT NULL,
    visual_json ${BLOB} NOT NULL,
    updated_at BIGINT NOT NULL,
    PRIMARY KEY (owner_kind, owner_id)
);
