-- The application settings record of each user or device. The record is kept as the JSON
-- the client sent (unknown members included), as UTF-8 bytes: records of a megabyte are
-- normal and text columns would convert them on every read and write. The exchange API
-- keys never go into it: they are stored encrypted in their own columns, with only a
-- masked form in the clear.

CREATE TABLE app_settings (
    ${OWNER_COLUMNS},
    settings_json ${BLOB} NOT NULL,
    access_key_enc TEXT,
    secret_key_enc TEXT,
    access_key_masked TEXT,
    updated_at BIGINT NOT NULL,
    PRIMARY KEY (owner_kind, owner_id)
);
