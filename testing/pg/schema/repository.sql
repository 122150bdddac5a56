-- The repository objects the database front end needs when it opens an
-- existing repository on PostgreSQL. testing/pg/start runs this file as the
-- database user, who thereby owns every object (the front end re-creates the
-- lock functions with CREATE OR REPLACE, which only the owner may do).

-- Heartbeat table: the connection test selects from it, the repository lock
-- holder rewrites dummy in every row, a waiting instance reads the first row.
CREATE TABLE qor_dual (
   dummy VARCHAR(1)
);
INSERT INTO qor_dual (dummy) VALUES ('X');

-- The sequences registered when a repository is opened. The increment is
-- the block of values a server reserves with one nextval; the values start
-- above the ids of the sample data.
CREATE SEQUENCE QOR_ENTITY_SEQ START WITH 1000 INCREMENT BY 10;
CREATE SEQUENCE QOR_SAMPLE_SEQ START WITH 1000 INCREMENT BY 10;
CREATE SEQUENCE QOR_TEMPLATE_SEQ START WITH 1000 INCREMENT BY 10;
CREATE SEQUENCE QOR_EVENT_SEQ START WITH 1000 INCREMENT BY 10;
CREATE SEQUENCE QOR_TASK_SEQ START WITH 1000 INCREMENT BY 10;
CREATE SEQUENCE QOR_SCHEDULEDTASK_SEQ START WITH 1000 INCREMENT BY 10;
CREATE SEQUENCE QOR_ALARM_SEQ START WITH 1000 INCREMENT BY 10;
CREATE SEQUENCE QOR_FIELD_DEF_SEQ START WITH 1000 INCREMENT BY 10;
CREATE SEQUENCE QOR_STAT_DEF_SEQ START WITH 1000 INCREMENT BY 10;
CREATE SEQUENCE QOR_STAT_ID_SEQ START WITH 1000 INCREMENT BY 10;
CREATE SEQUENCE QOR_ROLE_SEQ START WITH 1000 INCREMENT BY 10;
CREATE SEQUENCE QOR_ACCESS_SEQ START WITH 1000 INCREMENT BY 10;
CREATE SEQUENCE QOR_PELMORULES_SEQ START WITH 1000 INCREMENT BY 10;
CREATE SEQUENCE QOR_EXT_SERVER_SEQ START WITH 1000 INCREMENT BY 10;
CREATE SEQUENCE QOR_EXT_SERVER_EMAIL_SEQ START WITH 1000 INCREMENT BY 10;
CREATE SEQUENCE QOR_EXT_CLIENT_SEQ START WITH 1000 INCREMENT BY 10;
CREATE SEQUENCE QOR_COMPLIANCE_STATUS_SEQ START WITH 1000 INCREMENT BY 10;
CREATE SEQUENCE QOR_PROFILE_SEQ START WITH 1000 INCREMENT BY 10;
CREATE SEQUENCE QOR_ANSFILE_SEQ START WITH 1000 INCREMENT BY 10;
CREATE SEQUENCE QOR_CHANGE_TAG_SEQ START WITH 1000 INCREMENT BY 10;
CREATE SEQUENCE QOR_TAG_SEQ START WITH 1000 INCREMENT BY 10;
CREATE SEQUENCE QOR_IMAGE_LIB_SEQ START WITH 1000 INCREMENT BY 10;
CREATE SEQUENCE QOR_BINARY_DATA_SEQ START WITH 1000 INCREMENT BY 10;
CREATE SEQUENCE QOR_IP_POOL_SEQ START WITH 1000 INCREMENT BY 10;
CREATE SEQUENCE QOR_SAMPLE_TIME1_SEQ START WITH 1000 INCREMENT BY 10;
CREATE SEQUENCE QOR_USAGE_SAMPLE_TIME_SEQ START WITH 1000 INCREMENT BY 10;

-- The sequence table of the emulated form (SQL Server keeps its sequences
-- here): one row per sequence with its block size and the first value of
-- the next block not yet reserved. Kept in step with the sequences above.
CREATE TABLE qor_sequence (
   name VARCHAR(255) NOT NULL PRIMARY KEY,
   increment_by INTEGER NOT NULL,
   id INTEGER NOT NULL
);
INSERT INTO qor_sequence (name, increment_by, id) VALUES
   ('QOR_ENTITY_SEQ', 10, 1000),
   ('QOR_SAMPLE_SEQ', 10, 1000),
   ('QOR_TEMPLATE_SEQ', 10, 1000),
   ('QOR_EVENT_SEQ', 10, 1000),
   ('QOR_TASK_SEQ', 10, 1000),
   ('QOR_SCHEDULEDTASK_SEQ', 10, 1000),
   ('QOR_ALARM_SEQ', 10, 1000),
   ('QOR_FIELD_DEF_SEQ', 10, 1000),
   ('QOR_STAT_DEF_SEQ', 10, 1000),
   ('QOR_STAT_ID_SEQ', 10, 1000),
   ('QOR_ROLE_SEQ', 10, 1000),
   ('QOR_ACCESS_SEQ', 10, 1000),
   ('QOR_PELMORULES_SEQ', 10, 1000),
   ('QOR_EXT_SERVER_SEQ', 10, 1000),
   ('QOR_EXT_SERVER_EMAIL_SEQ', 10, 1000),
   ('QOR_EXT_CLIENT_SEQ', 10, 1000),
   ('QOR_COMPLIANCE_STATUS_SEQ', 10, 1000),
   ('QOR_PROFILE_SEQ', 10, 1000),
   ('QOR_ANSFILE_SEQ', 10, 1000),
   ('QOR_CHANGE_TAG_SEQ', 10, 1000),
   ('QOR_TAG_SEQ', 10, 1000),
   ('QOR_IMAGE_LIB_SEQ', 10, 1000),
   ('QOR_BINARY_DATA_SEQ', 10, 1000),
   ('QOR_IP_POOL_SEQ', 10, 1000),
   ('QOR_SAMPLE_TIME1_SEQ', 10, 1000),
   ('QOR_USAGE_SAMPLE_TIME_SEQ', 10, 1000);

-- Repository lock: a shared advisory lock on the object id of the current
-- schema's namespace, held by one connection of the server. The exclusive
-- attempt takes it only when no advisory lock on the schema exists at all.
-- Its lock result is checked: a refused lock raises instead of passing
-- for success.
CREATE OR REPLACE FUNCTION SESSIONLOCK_FUNC() RETURNS VOID LANGUAGE plpgsql VOLATILE AS $$
BEGIN
   IF NOT EXISTS(
         SELECT 1
         FROM pg_namespace ns
         WHERE nspname = current_schema()
           AND EXISTS (
                  SELECT 1
                  FROM pg_locks lo
                  WHERE ns.oid::bigint = lo.objid
                    AND lo.locktype = 'advisory')) THEN
      IF NOT pg_try_advisory_lock_shared((SELECT oid::bigint FROM pg_namespace WHERE nspname = current_schema())) THEN
         RAISE EXCEPTION USING MESSAGE = 'Failed Lock', DETAIL = 'Failed to exclusively lock Plenarch Repository!!', ERRCODE = 'P0001';
      END IF;
   ELSE
      RAISE EXCEPTION USING MESSAGE = 'Failed Lock', DETAIL = 'Failed to exclusively lock Plenarch Repository!!', ERRCODE = 'P0001';
   END IF;
END $$;

CREATE OR REPLACE FUNCTION SESSIONSHAREDLOCK_FUNC() RETURNS VOID LANGUAGE plpgsql VOLATILE AS $$
BEGIN
   IF NOT pg_try_advisory_lock_shared((SELECT oid::bigint FROM pg_namespace WHERE nspname = current_schema())) THEN
      RAISE EXCEPTION USING MESSAGE = 'Failed SharedLock', DETAIL = 'Failed to SharedLock Plenarch Repository!!', ERRCODE = 'P0001';
   END IF;
END $$;
